#ifndef PELLUCAM_FRAME_CODEC_H
#define PELLUCAM_FRAME_CODEC_H

#include "2_record/message.h"

#include <array>

// The UART's frames. A status frame (microcontroller to device) is a type
// byte and its payload; a command frame (device to microcontroller) is a type
// byte, its payload and ASCII '0' up to ten bytes. Floats travel as their
// four IEEE 754 bytes, least significant first. A frame's type is the type
// of the record it stands for.
enum Frame_Type : quint8 {
    // Commands, device to microcontroller.
    set_point_command = 3,
    cooling_command = 4,
    duty_cycle_command = 5,
    fan_command = 7,
    raw_bytes_command = 8,
    // Status frames, microcontroller to device.
    temperature_status = 6,
    set_point_status = 9,
    cooling_status = 10,
    duty_cycle_status = 11,
    fan_status = 12,
    over_temperature_status = 13, // pictures wait
    raw_bytes_status = 14,
    temperature_ok_status = 15,   // pictures go ahead
};

// The temperature frame's floats, in the frame's order, by what they measure.
struct Temperature_Frame_Field
{
    float Message::*field;
    const char *name;
};
constexpr int temperature_frame_field_count = 6;
constexpr std::array<Temperature_Frame_Field, temperature_frame_field_count> temperature_frame_fields{{
    {&Message::temp_tec1, "tec1"},
    {&Message::temp_tec2, "tec2"},
    {&Message::temp_tec3, "tec3"},
    {&Message::temp_tec4, "tec4"},
    {&Message::temp_mosfet, "mosfet"},
    {&Message::measured_voltage, "voltage"},
}};

constexpr int command_frame_size = 10;

// The fewest bytes the microcontroller sends as one status frame, and the
// most (the six floats of the temperature frame).
constexpr int min_status_frame_size = 21;
constexpr int max_status_frame_size = 25;

// The bytes a status frame of this type takes whole: the temperature frame
// its six floats, every other frame the fewest.
int status_frame_size(quint8 type);

// The record a status frame stands for; fields the frame lacks stay zero.
Message parse_status_frame(const QByteArray &frame);

// How many of the temperature frame's floats a frame of this size holds
// whole (a frame given to the parser may be short).
int temperature_frame_floats_in(int frame_size);

QByteArray command_frame(const Message &message);

// What a command does, for the log: its type, then its meaning and value in
// the log's words ("typ 3 teplota 5.5", "typ 4 chlazeni zap").
QString describe_command(const Message &command);

// The microcontroller's side of the same formats, for the stand-ins that play it.
QByteArray status_frame(const Message &status);
Message parse_command_frame(const QByteArray &frame);

#endif
