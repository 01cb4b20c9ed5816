#ifndef PELLUCAM_COMMAND_BUFFER_H
#define PELLUCAM_COMMAND_BUFFER_H

#include "3_uart_link/frame_codec.h"

#include <QByteArray>

#include <deque>
#include <map>
#include <mutex>

// The UART carries 460800 baud, ten bits a byte: about 4,600 command frames a
// second. Commands wait for it at most this many, under half a second of line
// time; with the frames handed to the port already (max_command_bytes_in_port)
// a command is never more than about half a second late.
constexpr size_t max_waiting_commands = 2048;
constexpr qint64 max_command_bytes_in_port = 64 * command_frame_size;

// Commands for the microcontroller waiting for the UART, as their frames, in
// order. Each type sets one thing (a set-point, a switch, a duty cycle), so a
// newer command of a type makes an older one of the same type moot. When the
// buffer is full, the oldest waiting command of the new one's type gives way,
// or, with none of its type waiting, the oldest waiting: the newest command
// is never the one lost. Safe from any thread: the PC link pushes, the serial
// thread takes.
class Command_Buffer
{
public:
    explicit Command_Buffer(size_t max_commands = max_waiting_commands);

    struct Pushed
    {
        bool was_empty = false;
        int gave_way = -1; // the type of the command that gave way, if one did
    };
    Pushed push(int type, const QByteArray &frame);
    // The oldest waiting frame, if there is one.
    bool take(QByteArray *frame);
    // Drops everything waiting; how many there were.
    size_t clear();
    size_t size() const;

private:
    struct Waiting
    {
        int type;
        QByteArray frame;
    };
    int give_way(int type);

    const size_t max_commands;
    mutable std::mutex lock;
    std::deque<Waiting> waiting;
    std::map<int, size_t> waiting_of_type;
};

#endif
