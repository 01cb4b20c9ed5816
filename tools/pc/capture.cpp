#include "capture.h"

#include "capture_request.h"
#include "console_output.h"
#include "output_file.h"
#include "picture.h"
#include "record_text.h"
#include "tool_exit.h"

#include <QDateTime>

#include <cstdio>
#include <unistd.h>

namespace {

// --width and --height, or an empty size when the picture's length is to tell.
std::optional<QSize> picture_size(const QCommandLineParser &parser, const Console_Options &options, QString *error)
{
    if (parser.isSet(options.width) != parser.isSet(options.height)) {
        *error = QStringLiteral("--width and --height go together: give both, or neither for a known camera's "
                                "picture");
        return std::nullopt;
    }
    if (parser.isSet(options.width)) {
        const auto width = positive_number(parser, options.width, capture_limits::max_picture_side, error);
        const auto height = width ? positive_number(parser, options.height, capture_limits::max_picture_side, error)
                                  : std::nullopt;
        if (!height)
            return std::nullopt;
        return QSize(*width, *height);
    }
    return QSize();
}

// Where the picture goes: -o as given, or a new name when neither -o nor --raw is.
QString picture_file(const QCommandLineParser &parser, const Console_Options &options)
{
    if (parser.isSet(options.picture))
        return parser.value(options.picture);
    if (parser.isSet(options.raw))
        return QString();
    return QStringLiteral("picture-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

Capture_Settings capture_settings(const QCommandLineParser &parser, const Console_Options &options)
{
    Capture_Settings settings;
    settings.white_gain = parser.value(options.red_gain);
    settings.blue_gain = parser.value(options.blue_gain);
    settings.shutter_us = parser.value(options.shutter);
    settings.analog_gain = parser.value(options.analog_gain);
    settings.digital_gain = parser.value(options.digital_gain);
    settings.contrast = parser.value(options.contrast);
    settings.saturation = parser.value(options.saturation);
    settings.mode = parser.value(options.mode);
    settings.hflip = parser.isSet(options.hflip);
    settings.vflip = parser.isSet(options.vflip);
    return settings;
}

} // namespace

Capture::Capture()
{
    connect(&picture_due, &Long_Timer::timeout, this, [this] {
        fail(QStringLiteral("no picture came within %1 s").arg(whole_seconds(picture_wait)));
    });
    connect(&link, &Device_Link::record_arrived, this, &Capture::take);
    connect(&link, &Device_Link::progress, this, &Capture::show_progress);
    connect(&link, &Device_Link::device_gone, this, [this] {
        fail(QStringLiteral("the device closed the connection before the picture came"));
    });
}

int Capture::prepare(const QCommandLineParser &parser, const Console_Options &options)
{
    QString error;
    const auto record = capture_record(capture_settings(parser, options), &error);
    const auto asked_size = record ? picture_size(parser, options, &error) : std::nullopt;
    picture_name = picture_file(parser, options);
    const auto format = asked_size && !picture_name.isEmpty()
                            ? ::picture_format(QStringLiteral("-o"), picture_name, &error)
                            : std::nullopt;
    if (!asked_size || (!picture_name.isEmpty() && !format))
        return complain(error, refused);
    request = *record;
    size = *asked_size;
    picture_format = format.value_or(QByteArray());
    raw_name = parser.value(options.raw);
    if (!picture_name.isEmpty() && !raw_name.isEmpty() && same_file(picture_name, raw_name))
        return complain(QStringLiteral("-o %1 and --raw %2 are the same file: one would overwrite the other")
                            .arg(picture_name, raw_name),
                        refused);
    for (const QString &name : {picture_name, raw_name}) {
        if (!name.isEmpty() && !can_write(name, &error))
            return complain(error, failed);
    }
    verbose = parser.isSet(options.verbose);
    timeout_given = parser.isSet(options.timeout);
    return succeeded;
}

void Capture::device_connected()
{
    if (!link.send(request)) {
        fail(QStringLiteral("the device went away before the request was sent"));
        return;
    }
    picture_wait = timeout_given ? settings.timeout_ms : picture_wait_ms(request);
    tell(QStringLiteral("waiting up to %1 s for the picture (shutter %2)")
             .arg(whole_seconds(picture_wait))
             .arg(request.exposure_time == 0
                      ? QStringLiteral("chosen by the camera")
                      : QStringLiteral("%1 s").arg(QString::number(request.exposure_time / 1e6, 'g', 9))));
    picture_due.start(picture_wait);
}

void Capture::show_progress(qint64 received, qint64 total) const
{
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "\rpicture: %.1f of %.1f MB%s", received / 1e6, total / 1e6, received == total ? "\n" : "");
}

void Capture::take(const Message &record)
{
    if (finishing() || !picture_due.is_active())
        return;
    if (record.type != picture_reply_type) {
        if (verbose)
            print(describe_record(record, QDateTime::currentDateTime()));
        return;
    }
    picture_due.stop();
    // A failed capture comes back with the request's own payload, which this console leaves empty.
    if (record.data.isNull()) {
        fail(QStringLiteral("the device's capture failed: no picture came back (the device's log says why)"));
        return;
    }
    print(QStringLiteral("picture: %1 bytes").arg(record.data.size()));
    write_picture_files(record.data);
}

void Capture::write_picture_files(const QByteArray &raw)
{
    QString error;
    if (!raw_name.isEmpty() && !write_file(raw_name, raw, &error)) {
        fail(error);
        return;
    }
    if (!picture_name.isEmpty()) {
        const auto found = size.isValid() ? std::optional<QSize>(size) : camera_picture_size(raw.size(), &error);
        const auto image = found ? picture_image(raw, found->width(), found->height(), &error) : std::nullopt;
        if (!image || !write_picture(*image, picture_name, picture_format, &error)) {
            fail(error);
            return;
        }
        tell(QStringLiteral("picture: %1").arg(picture_name));
    }
    finish(succeeded);
}

