#ifndef PELLUCAM_FRAME_CODEC_H
#define PELLUCAM_FRAME_CODEC_H

#include "message.h"

// The UART's frames. A status frame (microcontroller to device) is a type
// byte and its payload; a command frame (device to microcontroller) is a type
// byte, its payload and ASCII '0' up to ten bytes. Floats travel as their
// four IEEE 754 bytes, least significant first.

constexpr int command_frame_size = 10;

// The fewest bytes the microcontroller sends as one status frame, and the
// most (the six floats of the temperature frame).
constexpr int min_status_frame_size = 21;
constexpr int max_status_frame_size = 25;

// Status frames by the threshold rule, the frames having no marker or length:
// a frame is whatever has come in once at least min_status_frame_size bytes
// are there, even beyond them.
class Frame_Collector
{
public:
    // True when this delivery completes a frame.
    bool take(const QByteArray &delivery, QByteArray *frame);
    void clear() { collected.clear(); }

    // Longer than any single frame: such a frame held bytes of more than one.
    static constexpr int merged_size = max_status_frame_size + 1;

private:
    QByteArray collected;
};

// The record a status frame stands for; fields the frame lacks stay zero.
Message parse_status_frame(const QByteArray &frame);

// How many of the temperature frame's floats (the four TECs, the MOSFET, the
// voltage, in that order) a frame of this size holds whole: a frame taken at
// the threshold may lack the last.
constexpr int temperature_frame_floats = 6;
int temperature_frame_floats_in(int frame_size);

QByteArray command_frame(const Message &message);

// What a command does, for the log: its type, then its meaning and value in
// the log's words ("typ 3 teplota 5.5", "typ 4 chlazeni zap").
QString describe_command(const Message &command);

// The microcontroller's side of the same formats, for the stand-ins that play it.
QByteArray status_frame(const Message &status);
Message parse_command_frame(const QByteArray &frame);

#endif
