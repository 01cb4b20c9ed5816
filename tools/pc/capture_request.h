#ifndef PELLUCAM_CAPTURE_REQUEST_H
#define PELLUCAM_CAPTURE_REQUEST_H

// The picture request as a person gives its camera settings: refused when
// the capture tools would not take them, and the time it may take.

#include "2_record/message.h"
#include "3_capture/capture_tool.h"
#include "3_capture/rpicam_tool.h"

#include <QString>

#include <optional>

// What the capture tools take, as the daemon knows it; other values are
// refused before anything is sent.
namespace capture_limits {
constexpr int white_balance_units_per_gain = 256; // the request's white balance is in units of 1/256
constexpr double max_white_balance_gain = double(max_white_balance_units) / white_balance_units_per_gain;
constexpr qint64 max_shutter_us = rpicam_longest_shutter_us; // the longest exposure any camera takes; 0 lets it choose
constexpr int min_analog_gain = 0; // the camera's automatic gain (raspiyuv -ag 0, rpicam-still --gain 0)
constexpr int max_analog_gain = ::max_analog_gain;
constexpr int min_digital_gain = 1;
constexpr int max_digital_gain = ::max_digital_gain;
constexpr int min_level = -100; // contrast and saturation
constexpr int max_level = 100;
constexpr int max_picture_side = max_side_pixels; // --width, --height
} // namespace capture_limits

// The camera settings of a picture request, as a person gives them.
struct Capture_Settings
{
    QString white_gain = QStringLiteral("1.5");
    QString blue_gain = QStringLiteral("1.2");
    QString shutter_us = QStringLiteral("10000");
    QString analog_gain = QStringLiteral("1");
    QString digital_gain = QStringLiteral("1");
    QString contrast = QStringLiteral("0");
    QString saturation = QStringLiteral("0");
    QString mode = QStringLiteral("0");
    bool hflip = false;
    bool vflip = false;
};

std::optional<Message> capture_record(const Capture_Settings &settings, QString *error);

// Beyond the capture itself the picture has to come over: the largest
// camera's 37 MB take about 3 s at 100 Mbit/s; the rest is for a busy board
// and a busy network.
constexpr int picture_transfer_margin_ms = 20000;

// How long capture waits for the picture unless told: the longest the daemon
// lets either capture tool take for the request, with its default allowance,
// and the transfer.
int picture_wait_ms(const Message &request);

// The cameras, their pictures and their sensor modes, for --help.
QString sensor_mode_table();

#endif
