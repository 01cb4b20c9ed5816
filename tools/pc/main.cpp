// pellucam-pc: plays the control PC for a pellucam device. It listens, waits
// for the device to connect, and then does one thing: monitor the telemetry,
// send one command to the microcontroller and show its answer, or take a
// picture.

#include "1_ground/runtime_folder.h"
#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/sensor_modes.h"
#include "3_uart_link/frame_codec.h"
#include "console.h"
#include "pc_server.h"
#include "tool_exit.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The microcontroller answers each command at once, and its frames carry no
// length: two answers the device reads together count there as one, and the
// second is lost. Commands go out this far apart, so that each is answered.
constexpr int command_gap_ms = 100;

// monitor waits for a record at most this long at a time, so that its
// commands go out and its time ends when they should.
constexpr int monitor_slice_ms = 100;

// A wait as the console says it: whole seconds, rounded up.
qint64 whole_seconds(qint64 ms)
{
    return (ms + 999) / 1000;
}

// Ctrl-C and SIGTERM end every wait; the exit status then says which (128 + N).
std::atomic<int> stop_signal{0};

void request_stop(int signal)
{
    stop_signal = signal;
}

bool stopping()
{
    return stop_signal != 0;
}

void print(const QString &line)
{
    static QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

void tell(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

QString commands_help()
{
    return QStringLiteral(
               "Plays the control PC for a pellucam device: listens, waits for the device to connect, then does "
               "one thing.\n\n"
               "Commands:\n"
               "  monitor                   print the device's records (--count, --seconds, --csv, --plot, --send);\n"
               "                            what the device kept while no PC was there comes first, in one\n"
               "                            burst, and is marked \"backlog\" on screen, in the CSV and the plot;\n"
               "                            a device that goes away is waited for again, within --timeout and\n"
               "                            --seconds\n"
               "  set-temperature DEGREES   set the cooling set-point, -50 to 60 (negative as it is: -5.5)\n"
               "  cooling on|off            switch the cooling\n"
               "  fan on|off                switch the fan\n"
               "  duty 0..255               set the duty cycle\n"
               "  raw BYTE BYTE BYTE        send three raw bytes, 0 to 255 each (0x.. for hex)\n"
               "  capture                   take a picture (camera settings, -o, --raw); prints only the result\n"
               "                            unless --verbose\n\n"
               "An option of one command is refused with another. Output files are checked before anything is\n"
               "sent; the CSV leaves a field empty until the device has reported it.\n\n"
               "A command waits for the microcontroller's answer and prints it, within --timeout. capture waits\n"
               "for the picture as long as the device may take for its settings: the longer of the capture\n"
               "tools' time limits (%5 s and, for raspiyuv, %2 shutter times; for rpicam-still %3, or %4 with the\n"
               "shutter or the white balance automatic) and %6 s for the transfer; --timeout sets that wait\n"
               "instead. Both tell a device that closed the connection from an answer that did not come.\n\n"
               "The cameras: a picture is the camera's full resolution (its size known from its length), "
               "whatever the sensor mode (--mode), which chooses the sensor's readout:\n%1\n\n"
               "Exit status: 0 done; 1 no device (monitor: also one that went away and did not come back), "
               "no answer or picture (none in time, or the device closed the connection first), a failed capture "
               "or a file not written; "
               "2 a usage error (unknown option, extra argument, bad value); 128+N stopped by signal N "
               "(130 for Ctrl-C).")
        .arg(sensor_mode_table())
        .arg(legacy_frames_per_still)
        .arg(rpicam_fixed_frames)
        .arg(rpicam_automatic_frames)
        .arg(default_capture_allowance_ms / 1000)
        .arg(picture_transfer_margin_ms / 1000);
}

struct Options
{
    QCommandLineOption listen{QStringLiteral("listen"),
                              QStringLiteral("Address or host name to listen on (default: all)."),
                              QStringLiteral("address"), QStringLiteral("0.0.0.0")};
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("Port to listen on, 1 to 65535 (default 65500)."),
                            QStringLiteral("port"), QStringLiteral("65500")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("Seconds to wait for the device, and for its answer, 1 to 86400 "
                                              "(default 30; capture: for the picture, as long as its settings may "
                                              "take, see below)."),
                               QStringLiteral("seconds"), QStringLiteral("30")};
    QCommandLineOption count{QStringLiteral("count"), QStringLiteral("monitor: stop after this many records."),
                             QStringLiteral("n")};
    QCommandLineOption seconds{QStringLiteral("seconds"),
                               QStringLiteral("monitor: stop this many seconds after the device connected."),
                               QStringLiteral("s")};
    QCommandLineOption csv{QStringLiteral("csv"), QStringLiteral("monitor: append the telemetry to this CSV file."),
                           QStringLiteral("file")};
    QCommandLineOption plot{QStringLiteral("plot"),
                            QStringLiteral("monitor: draw the temperatures into this picture, in the format its "
                                           "suffix names (.png, .jpg, ...)."),
                            QStringLiteral("file")};
    QCommandLineOption send{QStringLiteral("send"),
                            QStringLiteral("monitor: also send this command, such as \"cooling on\" (repeatable, "
                                           "%1 ms apart).").arg(command_gap_ms),
                            QStringLiteral("command")};
    QCommandLineOption send_after{QStringLiteral("send-after"),
                                  QStringLiteral("monitor: send the commands this many seconds in (default 0)."),
                                  QStringLiteral("s"), QStringLiteral("0")};
    QCommandLineOption red_gain{QStringLiteral("red-gain"),
                                QStringLiteral("capture: red white-balance gain, 0 to %1 (default 1.5).")
                                    .arg(capture_limits::max_white_balance_gain),
                                QStringLiteral("gain"), QStringLiteral("1.5")};
    QCommandLineOption blue_gain{QStringLiteral("blue-gain"),
                                 QStringLiteral("capture: blue white-balance gain, 0 to %1 (default 1.2).")
                                     .arg(capture_limits::max_white_balance_gain),
                                 QStringLiteral("gain"), QStringLiteral("1.2")};
    QCommandLineOption shutter{QStringLiteral("shutter"),
                               QStringLiteral("capture: shutter time in µs, 0 (the camera chooses) to %1 (default 10000).")
                                   .arg(capture_limits::max_shutter_us),
                               QStringLiteral("us"), QStringLiteral("10000")};
    QCommandLineOption analog_gain{QStringLiteral("analog-gain"),
                                   QStringLiteral("capture: analog gain, %1 to %2 (default 1).")
                                       .arg(capture_limits::min_analog_gain)
                                       .arg(capture_limits::max_analog_gain),
                                   QStringLiteral("n"), QStringLiteral("1")};
    QCommandLineOption digital_gain{QStringLiteral("digital-gain"),
                                    QStringLiteral("capture: digital gain, %1 to %2 (default 1).")
                                        .arg(capture_limits::min_digital_gain)
                                        .arg(capture_limits::max_digital_gain),
                                    QStringLiteral("n"), QStringLiteral("1")};
    QCommandLineOption contrast{QStringLiteral("contrast"), QStringLiteral("capture: contrast, -100 to 100 (default 0)."),
                                QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption saturation{QStringLiteral("saturation"),
                                  QStringLiteral("capture: saturation, -100 to 100 (default 0)."), QStringLiteral("n"),
                                  QStringLiteral("0")};
    QCommandLineOption mode{QStringLiteral("mode"),
                            QStringLiteral("capture: sensor mode, 0 to %1, see below (default 0, the camera chooses).")
                                .arg(sensor_mode_count - 1),
                            QStringLiteral("n"), QStringLiteral("0")};
    QCommandLineOption hflip{QStringLiteral("hflip"), QStringLiteral("capture: flip horizontally.")};
    QCommandLineOption vflip{QStringLiteral("vflip"), QStringLiteral("capture: flip vertically.")};
    QCommandLineOption width{QStringLiteral("width"),
                             QStringLiteral("capture: picture width, 1 to %1, if not a known camera's "
                                            "(with --height).").arg(capture_limits::max_picture_side),
                             QStringLiteral("pixels")};
    QCommandLineOption height{QStringLiteral("height"),
                              QStringLiteral("capture: picture height, 1 to %1, if not a known camera's "
                                             "(with --width).").arg(capture_limits::max_picture_side),
                              QStringLiteral("pixels")};
    QCommandLineOption raw{QStringLiteral("raw"), QStringLiteral("capture: write the raw RGB bytes here."),
                           QStringLiteral("file")};
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("capture: also print the records that come before the picture.")};
    QCommandLineOption picture{{QStringLiteral("o"), QStringLiteral("output")},
                               QStringLiteral("capture: write the picture here, in the format its suffix names "
                                              "(default picture-DATE-TIME.png unless --raw is given)."),
                               QStringLiteral("file")};

    QList<QCommandLineOption> all() const
    {
        return {listen, port, timeout, count, seconds, csv, plot, send, send_after, red_gain, blue_gain, shutter,
                analog_gain, digital_gain, contrast, saturation, mode, hflip, vflip, width, height, raw, verbose,
                picture};
    }

    QList<QCommandLineOption> for_monitor() const { return {count, seconds, csv, plot, send, send_after}; }

    QList<QCommandLineOption> for_capture() const
    {
        return {red_gain, blue_gain, shutter, analog_gain, digital_gain, contrast, saturation, mode, hflip, vflip,
                width, height, raw, verbose, picture};
    }

    QStringList names_with_values() const
    {
        QStringList names;
        for (const QCommandLineOption &option : all()) {
            if (!option.valueName().isEmpty())
                names += option.names();
        }
        return names;
    }
};

std::optional<int> positive_number(const QCommandLineParser &parser, const QCommandLineOption &option, int high,
                                   QString *error)
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1 || value > high) {
        *error = QStringLiteral("--%1 must be a whole number from 1 to %2, not \"%3\"")
                     .arg(option.names().constLast(), QString::number(high), parser.value(option));
        return std::nullopt;
    }
    return value;
}

bool write_file(const QString &name, const QByteArray &bytes, QString *error)
{
    QFile file(name);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(name, file.errorString());
    return false;
}

// The picture's format from its file's suffix, if Qt can write it.
std::optional<QByteArray> picture_format(const QString &option, const QString &name, QString *error)
{
    const QByteArray suffix = QFileInfo(name).suffix().toLower().toLatin1();
    if (QImageWriter::supportedImageFormats().contains(suffix))
        return suffix;
    QStringList formats;
    for (const QByteArray &format : QImageWriter::supportedImageFormats())
        formats.append(QString::fromLatin1(format));
    *error = QStringLiteral("%1 %2: the suffix must name a picture format: %3")
                 .arg(option, name, formats.join(QStringLiteral(", ")));
    return std::nullopt;
}

// Whether a file can be written there, asked before anything is sent so that
// a picture is never taken for nothing.
bool can_write(const QString &name, QString *error)
{
    const QFileInfo file(name);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    const char *reason = nullptr;
    if (file.isDir())
        reason = "it is a folder";
    else if (file.exists() && ::access(QFile::encodeName(file.absoluteFilePath()).constData(), W_OK) != 0)
        reason = std::strerror(errno);
    else if (!file.exists() && ::access(folder.constData(), W_OK | X_OK) != 0)
        reason = std::strerror(errno);
    if (!reason)
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(name, QString::fromLocal8Bit(reason));
    return false;
}

bool write_picture(const QImage &image, const QString &name, const QByteArray &format, QString *error)
{
    QImageWriter writer(name, format);
    if (writer.write(image))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(name, writer.errorString());
    return false;
}

class Session
{
public:
    Session(const QCommandLineParser &parser, const Options &options)
        : parser(parser), options(options)
    {
    }

    int run(const QStringList &words)
    {
        QString error;
        const auto port = positive_number(parser, options.port, 65535, &error);
        const auto timeout = port ? positive_number(parser, options.timeout, 86400, &error) : std::nullopt;
        if (!timeout)
            return complain(error, refused);
        timeout_ms = *timeout * 1000;
        listen_port = quint16(*port);
        listen_name = parser.value(options.listen);
        const auto resolved = listen_address(listen_name, &error);
        if (!resolved)
            return complain(error, refused);
        address = *resolved;

        const QString command = words.value(0);
        if (!options_apply_to(command, &error))
            return complain(error, refused);
        if (command == QLatin1String("monitor") || command == QLatin1String("capture")) {
            if (words.size() > 1)
                return complain(QStringLiteral("%1 takes no arguments besides its options: %2")
                                    .arg(command, words.mid(1).join(QLatin1Char(' '))),
                                refused);
            return command == QLatin1String("monitor") ? monitor() : capture();
        }
        const auto record = command_record(words, &error);
        if (!record)
            return complain(error, refused);
        return send_command(*record);
    }

private:
    // An option of another command is a mistake, not something to pass over.
    bool options_apply_to(const QString &command, QString *error) const
    {
        QList<QCommandLineOption> foreign;
        if (command != QLatin1String("monitor"))
            foreign += options.for_monitor();
        if (command != QLatin1String("capture"))
            foreign += options.for_capture();
        for (const QCommandLineOption &option : foreign) {
            if (parser.isSet(option)) {
                const QString name = option.names().constFirst();
                *error = QStringLiteral("%1%2 does not apply to %3")
                             .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name, command);
                return false;
            }
        }
        return true;
    }

    static QString command_description(const Message &record)
    {
        switch (record.type) {
        case set_point_command:
            return QStringLiteral("set-point %1 °C").arg(double(record.target_regulated_temperature));
        case cooling_command:
            return QStringLiteral("cooling %1").arg(record.cooling_on ? "on" : "off");
        case duty_cycle_command:
            return QStringLiteral("duty cycle %1").arg(record.duty_cycle);
        case fan_command:
            return QStringLiteral("fan %1").arg(record.fan_on ? "on" : "off");
        default:
            return QStringLiteral("raw bytes %1").arg(QString::fromLatin1(record.data.toHex(' ')));
        }
    }

    // A command counts as done when the microcontroller answers it.
    int send_command(const Message &command)
    {
        if (!connect_device(timeout_ms))
            return failed;
        if (!pc.send(command))
            return complain(QStringLiteral("the device went away before the command was sent"), failed);
        tell(QStringLiteral("sent to %1: %2; waiting for the answer").arg(pc.device(), command_description(command)));
        const int answer = *answer_type(command.type);
        QElapsedTimer waited;
        waited.start();
        Message record;
        while (waited.elapsed() < timeout_ms && !stopping() && pc.connected()) {
            if (!pc.receive(&record, int(qMax<qint64>(1, timeout_ms - waited.elapsed()))))
                continue;
            if (record.type == answer) {
                print(describe_record(record, QDateTime::currentDateTime()));
                return succeeded;
            }
        }
        if (stopping())
            return failed;
        if (!pc.connected())
            return complain(QStringLiteral("the device closed the connection before the answer came"), failed);
        return complain(QStringLiteral("no answer from the microcontroller within %1 s").arg(whole_seconds(timeout_ms)),
                        failed);
    }

    // Where the console listens, as given and, for a name, as resolved.
    QString listen_place() const
    {
        const QString resolved = address.toString();
        return resolved == listen_name ? resolved : QStringLiteral("%1 (%2)").arg(listen_name, resolved);
    }

    // Listens and waits up to wait_ms for the device; when none comes, says
    // so, and what cut the wait short if something did.
    bool connect_device(qint64 wait_ms, const QString &wait_cut_by = QString())
    {
        QString error;
        if (!pc.listen(address, listen_port, &error)) {
            complain(QStringLiteral("cannot listen on %1 port %2: %3").arg(listen_place()).arg(listen_port).arg(error),
                     failed);
            return false;
        }
        tell(QStringLiteral("listening on %1 port %2; waiting up to %3 s for the device")
                 .arg(listen_place())
                 .arg(listen_port)
                 .arg(whole_seconds(wait_ms)));
        if (!pc.wait_for_device(int(wait_ms))) {
            if (!stopping())
                complain(QStringLiteral("no device connected within %1 s%2").arg(whole_seconds(wait_ms)).arg(wait_cut_by),
                         failed);
            return false;
        }
        tell(QStringLiteral("device connected from %1").arg(pc.device()));
        return true;
    }

    int monitor()
    {
        QString error;
        std::optional<int> count, seconds;
        if (parser.isSet(options.count) && !(count = positive_number(parser, options.count, 1 << 30, &error)))
            return complain(error, refused);
        if (parser.isSet(options.seconds) && !(seconds = positive_number(parser, options.seconds, 1 << 30, &error)))
            return complain(error, refused);
        QVector<Message> commands;
        for (const QString &words : parser.values(options.send)) {
            const auto command = command_record(words.simplified().split(QLatin1Char(' ')), &error);
            if (!command)
                return complain(QStringLiteral("--send \"%1\": %2").arg(words, error), refused);
            commands.append(*command);
        }
        bool ok = false;
        const double send_after_s = parser.value(options.send_after).toDouble(&ok);
        if (!ok || send_after_s < 0)
            return complain(QStringLiteral("--send-after must be a number of seconds"), refused);
        const QString plot_name = parser.value(options.plot);
        const auto plot_format = parser.isSet(options.plot) ? picture_format(QStringLiteral("--plot"), plot_name, &error)
                                                            : std::nullopt;
        if (parser.isSet(options.plot) && !plot_format)
            return complain(error, refused);
        if (parser.isSet(options.plot) && !can_write(plot_name, &error))
            return complain(error, failed);
        QFile csv(parser.value(options.csv));
        QTextStream csv_out(&csv);
        if (parser.isSet(options.csv)) {
            if (!csv.open(QIODevice::Append | QIODevice::Text))
                return complain(QStringLiteral("cannot write %1: %2").arg(csv.fileName(), csv.errorString()), failed);
            if (csv.size() == 0)
                csv_out << Telemetry::csv_header() << '\n';
        }
        if (!connect_device(timeout_ms))
            return failed;

        Telemetry telemetry;
        QElapsedTimer session;
        session.start();
        const QDeadlineTimer end = seconds ? QDeadlineTimer(qint64(*seconds) * 1000)
                                           : QDeadlineTimer(QDeadlineTimer::Forever);
        QElapsedTimer since_sent;
        int received = 0;
        bool device_missing = false;
        // What the device kept while no PC was there comes first, in one
        // burst: each record of it came behind the one before or has the next
        // behind it, as seen at once when each is read (a look taken later
        // would take a record that came meanwhile for the burst's).
        bool in_first_burst = true;
        bool behind_the_last = false;
        while (!stopping() && (!count || received < *count) && !end.hasExpired()) {
            if (!commands.isEmpty() && session.elapsed() >= send_after_s * 1000
                && (!since_sent.isValid() || since_sent.elapsed() >= command_gap_ms)) {
                const Message command = commands.takeFirst();
                if (pc.send(command))
                    print(QStringLiteral("sent: %1").arg(command_description(command)));
                since_sent.start();
            }
            Message record;
            if (!pc.receive(&record, int(qBound<qint64>(1, end.remainingTime(), qint64(monitor_slice_ms))))) {
                if (!pc.connected() && !stopping()) {
                    tell(QStringLiteral("the device went away; waiting for it again"));
                    const bool cut = !end.isForever() && end.remainingTime() < timeout_ms;
                    if (!connect_device(cut ? end.remainingTime() : timeout_ms,
                                        cut ? QStringLiteral(", the rest of --seconds %1").arg(*seconds) : QString())) {
                        device_missing = true;
                        break;
                    }
                    in_first_burst = true;
                    behind_the_last = false;
                }
                continue;
            }
            const bool next_behind = pc.more_waiting();
            ++received;
            const QDateTime now = QDateTime::currentDateTime();
            in_first_burst = in_first_burst && (behind_the_last || next_behind);
            behind_the_last = next_behind;
            print(describe_record(record, now, in_first_burst));
            const auto sample = telemetry.update(record, now, in_first_burst);
            if (sample && csv.isOpen()) {
                csv_out << Telemetry::csv_row(*sample, now) << '\n';
                csv_out.flush();
            }
        }
        if (parser.isSet(options.plot)) {
            if (!write_picture(telemetry.plot(), plot_name, *plot_format, &error))
                return complain(error, failed);
            tell(QStringLiteral("telemetry plot: %1").arg(plot_name));
        }
        return !device_missing && (received > 0 || !count) ? succeeded : failed;
    }

    // --width and --height, or an empty size when the picture's length is to tell.
    std::optional<QSize> picture_size(QString *error) const
    {
        if (parser.isSet(options.width) != parser.isSet(options.height)) {
            *error = QStringLiteral("--width and --height go together: give both, or neither for a known camera's "
                                    "picture");
            return std::nullopt;
        }
        if (parser.isSet(options.width)) {
            const auto width = positive_number(parser, options.width, capture_limits::max_picture_side, error);
            const auto height = width ? positive_number(parser, options.height, capture_limits::max_picture_side, error) : std::nullopt;
            if (!height)
                return std::nullopt;
            return QSize(*width, *height);
        }
        return QSize();
    }

    // Where the picture goes: -o as given, or a new name when neither -o nor --raw is.
    QString picture_file() const
    {
        if (parser.isSet(options.picture))
            return parser.value(options.picture);
        if (parser.isSet(options.raw))
            return QString();
        return QStringLiteral("picture-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    }

    int capture()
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
        QString error;
        const auto request = capture_record(settings, &error);
        const auto size = request ? picture_size(&error) : std::nullopt;
        const QString picture_name = picture_file();
        const auto format = size && !picture_name.isEmpty() ? picture_format(QStringLiteral("-o"), picture_name, &error)
                                                             : std::nullopt;
        if (!size || (!picture_name.isEmpty() && !format))
            return complain(error, refused);
        const QString raw_name = parser.value(options.raw);
        if (!picture_name.isEmpty() && !raw_name.isEmpty() && same_file(picture_name, raw_name))
            return complain(QStringLiteral("-o %1 and --raw %2 are the same file: one would overwrite the other")
                                .arg(picture_name, raw_name),
                            refused);
        for (const QString &name : {picture_name, raw_name}) {
            if (!name.isEmpty() && !can_write(name, &error))
                return complain(error, failed);
        }
        if (!connect_device(timeout_ms))
            return failed;
        if (!pc.send(*request))
            return complain(QStringLiteral("the device went away before the request was sent"), failed);
        const qint64 picture_wait = parser.isSet(options.timeout) ? timeout_ms : picture_wait_ms(*request);
        tell(QStringLiteral("waiting up to %1 s for the picture (shutter %2)")
                 .arg(whole_seconds(picture_wait))
                 .arg(request->exposure_time == 0
                          ? QStringLiteral("chosen by the camera")
                          : QStringLiteral("%1 s").arg(QString::number(request->exposure_time / 1e6, 'g', 9))));

        const bool terminal = isatty(STDERR_FILENO);
        const auto progress = [terminal](qint64 done, qint64 total) {
            if (terminal)
                std::fprintf(stderr, "\rpicture: %.1f of %.1f MB%s", done / 1e6, total / 1e6, done == total ? "\n" : "");
        };
        QElapsedTimer waited;
        waited.start();
        Message reply;
        while (reply.type != picture_reply_type) {
            const qint64 left = picture_wait - waited.elapsed();
            if (left <= 0 || !pc.receive(&reply, int(left), progress)) {
                if (stopping())
                    return failed;
                if (!pc.connected())
                    return complain(QStringLiteral("the device closed the connection before the picture came"), failed);
                return complain(QStringLiteral("no picture came within %1 s").arg(whole_seconds(picture_wait)), failed);
            }
            if (reply.type != picture_reply_type && parser.isSet(options.verbose))
                print(describe_record(reply, QDateTime::currentDateTime()));
        }
        // A failed capture comes back with the request's own payload, which this console leaves empty.
        if (reply.data.isNull())
            return complain(QStringLiteral("the device's capture failed: no picture came back (the device's log says why)"),
                            failed);
        print(QStringLiteral("picture: %1 bytes").arg(reply.data.size()));
        if (!raw_name.isEmpty() && !write_file(raw_name, reply.data, &error))
            return complain(error, failed);
        if (!picture_name.isEmpty()) {
            const auto found = size->isValid() ? size : camera_picture_size(reply.data.size(), &error);
            const auto image = found ? picture_image(reply.data, found->width(), found->height(), &error) : std::nullopt;
            if (!image)
                return complain(error, failed);
            if (!write_picture(*image, picture_name, *format, &error))
                return complain(error, failed);
            tell(QStringLiteral("picture: %1").arg(picture_name));
        }
        return succeeded;
    }

    const QCommandLineParser &parser;
    const Options &options;
    Pc_Server pc{stopping};
    QString listen_name;
    QHostAddress address;
    quint16 listen_port = 0;
    int timeout_ms = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // It never opens a window; drawing the plot needs fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    give_the_toolkit_a_runtime_folder();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("pellucam-pc"));
    QGuiApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);

    QCommandLineParser parser;
    parser.setApplicationDescription(commands_help());
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const Options options;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do, see above."));
    if (!parser.parse(protect_negative_numbers(QCoreApplication::arguments(), options.names_with_values())))
        return complain(usage_error(parser), refused);
    if (parser.isSet(help))
        parser.showHelp(succeeded);
    if (parser.isSet(version))
        parser.showVersion();
    QStringList words;
    for (const QString &word : parser.positionalArguments())
        words.append(unprotected(word));
    if (words.isEmpty())
        return complain(QStringLiteral("no command given; see --help"), refused);

    Session session(parser, options);
    const int status = session.run(words);
    return stopping() ? 128 + stop_signal : status;
}
