#ifndef PELLUCAM_SIMULATOR_H
#define PELLUCAM_SIMULATOR_H

#include "cooling_board.h"
#include "pty_pair.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

class QSocketNotifier;

// The cooling board's end of the UART, on the master side of a pseudo-terminal
// whose slave the daemon opens.
class Simulator : public QObject
{
public:
    struct Settings
    {
        Cooling_Board::Settings board;
        double status_rate_hz = 5;
        double overheat_after_s = -1;
        double overheat_for_s = 3;
        // For soak runs: temperature frames carry their number, from this one
        // on, in the fourth TEC's place (-1: they do not).
        qint64 number_frames_from = -1;
        // Bursts of temperature frames back to back, a frame's time on the
        // line apart.
        double burst_every_s = 0;
        double burst_for_s = 1;
        // Spells of random bytes at the line's rate, as a noisy line gives;
        // frames wait meanwhile.
        double noise_every_s = 0;
        double noise_for_s = 1;
    };

    // Temperature frames written so far, and the number the next would carry.
    qint64 frames_written() const { return written; }
    qint64 next_number() const { return next_frame_number; }

    explicit Simulator(const Settings &settings);
    ~Simulator() override;

    bool is_open() const { return pty.master >= 0; }
    QString device_path() const { return pty.slave_path; }

private:
    void read_commands();
    void tick();
    void queue_frame(const Message &status);
    void write_next_frame();
    void write_burst();
    void write_noise();
    bool write_to_line(Message status);
    // When, on the clock, the line is free for the next frame.
    qint64 line_free_at() const;

    Settings settings;
    Cooling_Board board;
    Pty_Pair pty;
    QSocketNotifier *readable = nullptr;
    QTimer status_timer;
    QTimer pacing_timer;
    QTimer burst_timer;
    QElapsedTimer burst_clock;
    QTimer noise_timer;
    QElapsedTimer noise_clock;
    qint64 noise_written = 0;
    qint64 written = 0;
    qint64 next_frame_number = 0;
    QElapsedTimer clock;
    qint64 last_write_ns = 0;
    qint64 last_tick_ms = 0;
    QByteArray received;
    std::deque<Message> outgoing;
};

#endif
