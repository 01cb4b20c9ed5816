#ifndef PELLUCAM_FRAME_CODEC_H
#define PELLUCAM_FRAME_CODEC_H

#include "message.h"

// The UART's frames. A status frame (microcontroller to device) is a type
// byte and its payload; a command frame (device to microcontroller) is a type
// byte, its payload and ASCII '0' up to ten bytes. Floats travel as their
// four IEEE 754 bytes, least significant first.

constexpr int command_frame_size = 10;

// The fewest bytes the microcontroller sends as one status frame.
constexpr int min_status_frame_size = 21;

// The record a status frame stands for; fields the frame lacks stay zero.
Message parse_status_frame(const QByteArray &frame);

QByteArray command_frame(const Message &message);

// The microcontroller's side of the same formats, for the stand-ins that play it.
QByteArray status_frame(const Message &status);
Message parse_command_frame(const QByteArray &frame);

#endif
