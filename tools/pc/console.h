#ifndef PELLUCAM_CONSOLE_H
#define PELLUCAM_CONSOLE_H

// What the control-PC console makes of its words and of the device's records:
// plain functions, so that its refusals and readings are testable alone.

#include "2_record/message.h"
#include "3_capture/capture_tool.h"
#include "3_capture/rpicam_tool.h"

#include <QDateTime>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

// A command for the microcontroller from the console's words, such as
// {"set-temperature", "-5.5"}, {"cooling", "on"}, {"duty", "200"}, {"raw", "1", "2", "0x03"}.
std::optional<Message> command_record(const QStringList &words, QString *error);

// The type of the status frame with which the microcontroller answers a
// command of this type.
std::optional<int> answer_type(int command_type);

// The command line's arguments with negative numbers ("-5.5") that are not an
// option's value kept from being read as options, and the one such argument
// given back as it was.
QStringList protect_negative_numbers(const QStringList &arguments, const QStringList &options_with_values);
QString unprotected(const QString &argument);

// What the capture tools take, as the daemon knows it; other values are
// refused before anything is sent.
namespace capture_limits {
constexpr int white_balance_units_per_gain = 256; // the request's white balance is in units of 1/256
constexpr double max_white_balance_gain = double(max_white_balance_units) / white_balance_units_per_gain;
constexpr qint64 max_shutter_us = rpicam_longest_shutter_us; // the longest exposure any camera takes; 0 lets it choose
constexpr int min_analog_gain = 1;
constexpr int max_analog_gain = ::max_analog_gain;
constexpr int min_digital_gain = 1;
constexpr int max_digital_gain = ::max_digital_gain;
constexpr int min_level = -100; // contrast and saturation
constexpr int max_level = 100;
constexpr int max_picture_side = max_side_pixels; // --width, --height
} // namespace capture_limits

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

// Whether two names lead to the same file, existing or not: the one written
// second would replace the other.
bool same_file(const QString &first, const QString &second);

// The size of the picture a payload of this many bytes holds: the full
// resolution of the known camera whose padded picture has that length.
std::optional<QSize> camera_picture_size(qint64 payload_bytes, QString *error);

// The picture inside the capture tool's padded raw RGB bytes.
std::optional<QImage> picture_image(const QByteArray &raw, int width, int height, QString *error);

// One readable line for a record from the device, marked when it came in the
// backlog that the device kept while no PC was there.
QString describe_record(const Message &record, const QDateTime &time, bool from_backlog = false);

// The cooling system's state as the records tell it, over the session.
class Telemetry
{
public:
    struct Sample
    {
        double seconds;
        float tec[4];
        float mosfet;
        float voltage;
        float setpoint;
        bool setpoint_known;
        bool cooling_on;
        bool cooling_known;
        bool fan_on;
        bool fan_known;
        int duty_cycle;
        bool duty_known;
        bool over_temperature;
        bool over_temperature_known;
        // Kept by the device while the PC was away and sent in a burst at the
        // connection: its time is the burst's, not its own.
        bool from_backlog;
    };

    // Returns the sample the record makes, if it changes the state.
    std::optional<Sample> update(const Message &record, const QDateTime &time, bool from_backlog = false);
    const std::vector<Sample> &samples() const { return history; }

    // A field the device has not reported yet is left empty.
    static QString csv_header();
    static QString csv_row(const Sample &sample, const QDateTime &time);

    // A chart of the TEC and MOSFET temperatures and the set-point over time;
    // each burst of backlog records is a grey band of dots where it arrived.
    QImage plot() const;

private:
    void draw_backlog(QPainter &painter, const std::function<QPointF(double, double)> &point, const QRect &area,
                      int legend_y) const;

    QDateTime start;
    Sample state{};
    bool temperatures_known = false;
    std::vector<Sample> history;
};

#endif
