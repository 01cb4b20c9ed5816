#ifndef PELLUCAM_LAST_TEMPERATURES_H
#define PELLUCAM_LAST_TEMPERATURES_H

#include "2_record/message.h"
#include "3_uart_link/frame_codec.h"

#include <QByteArray>

#include <array>

// The temperature frame's values as the microcontroller last reported them,
// NaN before the first: a frame cut short at the threshold leaves the values
// it lacks as they were. Kept by the serial worker, read by the metrics;
// safe from any thread.
void note_temperature_frame(const QByteArray &frame, const Message &status);
std::array<float, temperature_frame_field_count> last_temperature_frame();

#endif
