/*
 * Defines the console's options with their defaults and help, and the checks made on the command
 * line around the parser. Before parsing, protect_negative_numbers() rewrites arguments such as
 * -5.5 so that they are not read as options, using names_with_values() to leave option values
 * alone; unprotected() undoes this for one argument. After parsing, options_apply_to() refuses
 * options that belong to another command, and positive_number() reads whole numbers within a
 * range. The option lists behind these checks are written by hand and have to be kept in step with
 * the members.
 */
#include "console_options.h"

#include "capture_request.h"
#include "monitor.h"

#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/sensor_modes.h"

// Defaults are text, as if typed, and go through the same reading as a given value. hflip, vflip
// and verbose have no value name, which makes them plain flags; names_with_values() tells them
// from the rest by that. Modes count from 0, so the highest one shown is sensor_mode_count - 1.
Console_Options::Console_Options()
    : listen(QStringLiteral("listen"), QStringLiteral("Address or host name to listen on (default: every address, IPv6 and IPv4)."),
             QStringLiteral("address"))
    , port(QStringLiteral("port"), QStringLiteral("Port to listen on, 1 to 65535 (default 65500)."),
           QStringLiteral("port"), QStringLiteral("65500"))
    , timeout(QStringLiteral("timeout"),
              QStringLiteral("Seconds to wait for the device, and for its answer, 1 to 86400 (default 30; capture: "
                             "for the picture, as long as its settings may take, see below)."),
              QStringLiteral("seconds"), QStringLiteral("30"))
    , count(QStringLiteral("count"), QStringLiteral("monitor: stop after this many records."), QStringLiteral("n"))
    , seconds(QStringLiteral("seconds"), QStringLiteral("monitor: stop this many seconds after the device connected."),
              QStringLiteral("s"))
    , csv(QStringLiteral("csv"), QStringLiteral("monitor: append the telemetry to this CSV file."),
          QStringLiteral("file"))
    , plot(QStringLiteral("plot"),
           QStringLiteral("monitor: draw the temperatures into this picture, in the format its suffix names (.png, "
                          ".jpg, ...)."),
           QStringLiteral("file"))
    , send(QStringLiteral("send"),
           QStringLiteral("monitor: also send this command, such as \"cooling on\" (repeatable, %1 ms apart).")
               .arg(command_gap_ms),
           QStringLiteral("command"))
    , send_after(QStringLiteral("send-after"), QStringLiteral("monitor: send the commands this many seconds in (default 0)."),
                 QStringLiteral("s"), QStringLiteral("0"))
    , red_gain(QStringLiteral("red-gain"),
               QStringLiteral("capture: red white-balance gain, 0 to %1 (default 1.5).")
                   .arg(capture_limits::max_white_balance_gain),
               QStringLiteral("gain"), QStringLiteral("1.5"))
    , blue_gain(QStringLiteral("blue-gain"),
                QStringLiteral("capture: blue white-balance gain, 0 to %1 (default 1.2).")
                    .arg(capture_limits::max_white_balance_gain),
                QStringLiteral("gain"), QStringLiteral("1.2"))
    , shutter(QStringLiteral("shutter"),
              QStringLiteral("capture: shutter time in µs, 0 (the camera chooses) to %1 (default 10000).")
                  .arg(capture_limits::max_shutter_us),
              QStringLiteral("us"), QStringLiteral("10000"))
    , analog_gain(QStringLiteral("analog-gain"),
                  QStringLiteral("capture: analog gain, %1 (automatic) to %2 (default 1).")
                      .arg(capture_limits::min_analog_gain)
                      .arg(capture_limits::max_analog_gain),
                  QStringLiteral("n"), QStringLiteral("1"))
    , digital_gain(QStringLiteral("digital-gain"),
                   QStringLiteral("capture: digital gain, %1 to %2 (default 1).")
                       .arg(capture_limits::min_digital_gain)
                       .arg(capture_limits::max_digital_gain),
                   QStringLiteral("n"), QStringLiteral("1"))
    , contrast(QStringLiteral("contrast"), QStringLiteral("capture: contrast, -100 to 100 (default 0)."),
               QStringLiteral("n"), QStringLiteral("0"))
    , saturation(QStringLiteral("saturation"), QStringLiteral("capture: saturation, -100 to 100 (default 0)."),
                 QStringLiteral("n"), QStringLiteral("0"))
    , mode(QStringLiteral("mode"),
           QStringLiteral("capture: sensor mode, 0 to %1, see below (default 0, the camera chooses).")
               .arg(sensor_mode_count - 1),
           QStringLiteral("n"), QStringLiteral("0"))
    , hflip(QStringLiteral("hflip"), QStringLiteral("capture: flip horizontally."))
    , vflip(QStringLiteral("vflip"), QStringLiteral("capture: flip vertically."))
    , width(QStringLiteral("width"),
            QStringLiteral("capture: picture width, 1 to %1, if not a known camera's (with --height).")
                .arg(capture_limits::max_picture_side),
            QStringLiteral("pixels"))
    , height(QStringLiteral("height"),
             QStringLiteral("capture: picture height, 1 to %1, if not a known camera's (with --width).")
                 .arg(capture_limits::max_picture_side),
             QStringLiteral("pixels"))
    , raw(QStringLiteral("raw"), QStringLiteral("capture: write the raw RGB bytes here."), QStringLiteral("file"))
    , verbose(QStringLiteral("verbose"), QStringLiteral("capture: also print the records that come before the picture."))
    , picture({QStringLiteral("o"), QStringLiteral("output")},
              QStringLiteral("capture: write the picture here, in the format its suffix names (default "
                             "picture-DATE-TIME.png unless --raw is given)."),
              QStringLiteral("file"))
{
}

// An option with a value that is left out here is also unknown to names_with_values(), and a
// negative number after it would then be rewritten as if it were a command's argument.
QList<QCommandLineOption> Console_Options::all() const
{
    return {listen, port, timeout, count, seconds, csv, plot, send, send_after, red_gain, blue_gain, shutter,
            analog_gain, digital_gain, contrast, saturation, mode, hflip, vflip, width, height, raw, verbose, picture};
}

// What commands other than monitor refuse. A new monitor option belongs here as well as in all(),
// or options_apply_to() lets it pass with any command.
QList<QCommandLineOption> Console_Options::for_monitor() const
{
    return {count, seconds, csv, plot, send, send_after};
}

QList<QCommandLineOption> Console_Options::for_capture() const
{
    return {red_gain, blue_gain, shutter, analog_gain, digital_gain, contrast, saturation, mode, hflip, vflip,
            width, height, raw, verbose, picture};
}

// The names come without dashes, as QCommandLineOption keeps them, and with each alias: the
// picture option adds both "o" and "output". protect_negative_numbers() therefore strips the
// dashes before it looks a name up.
QStringList Console_Options::names_with_values() const
{
    QStringList names;
    for (const QCommandLineOption &option : all()) {
        if (!option.valueName().isEmpty())
            names += option.names();
    }
    return names;
}

// Each arg() call fills the lowest-numbered marker left, so the order of the calls follows the
// numbers and not the places in the text, where %5 stands before %2. The sensor table goes in
// first and must not contain such a marker itself, or a later call would fill it. The times are
// divided down to whole seconds: 20000 ms of transfer margin reads as 20 s.
QString console_help()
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

// Gathers the options of the other commands and refuses the first one given. For a command such as
// fan both lists are foreign; listen, port and timeout are in neither and pass with every command.
// On refusal error must point to a string, as it is written without a test.
bool options_apply_to(const QString &command, const QCommandLineParser &parser, const Console_Options &options,
                      QString *error)
{
    QList<QCommandLineOption> foreign;
    if (command != QLatin1String("monitor"))
        foreign += options.for_monitor();
    if (command != QLatin1String("capture"))
        foreign += options.for_capture();
    for (const QCommandLineOption &option : foreign) {
        // isSet() is true only for an option given on the command line, so the defaults of a
        // foreign option do not trigger a refusal.
        if (parser.isSet(option)) {
            // The first name is reported whichever alias was typed: --output with monitor gives
            // "-o does not apply to monitor".
            const QString name = option.names().constFirst();
            *error = QStringLiteral("%1%2 does not apply to %3")
                         .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name, command);
            return false;
        }
    }
    return true;
}

// Reads the option's value, or its default when it was not given, as a decimal number from 1 to
// high. Empty text, "12.5", "0x10" and numbers too large for an int fail in toInt(); 0 and, for a
// port, 65536 fail the range test. error is written only on refusal.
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

namespace {

// U+2212 MINUS SIGN: a number's own minus, which no option starts with.
const QChar minus_sign(0x2212);

// Looks only at the start: "-5" and "-.5" count, while "-", "-." and "-o" do not. Whether the rest
// is a number is left to whoever reads the argument.
bool looks_negative(const QString &argument)
{
    return argument.size() >= 2 && argument.at(0) == QLatin1Char('-')
           && (argument.at(1).isDigit() || (argument.at(1) == QLatin1Char('.') && argument.size() > 2));
}

} // namespace

// Swaps the leading hyphen for U+2212 in negative numbers that stand alone, so "set-temperature
// -5.5" gets past the option parser. The first argument, the program's name, is kept. In
// "--contrast -20" the number is the option's value and stays unchanged, since the parser takes it
// as it stands.
QStringList protect_negative_numbers(const QStringList &arguments, const QStringList &options_with_values)
{
    QStringList protected_arguments;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString previous = i > 0 ? arguments.at(i - 1) : QString();
        // An option written with "=" already has its value, so in "--contrast=5 -3" the -3 is an
        // argument of its own and gets protected. Two dashes or one are cut off before the lookup,
        // giving "contrast" or "o".
        const bool is_a_value = previous.startsWith(QLatin1Char('-')) && !previous.contains(QLatin1Char('='))
                                && options_with_values.contains(previous.mid(previous.startsWith(QLatin1String("--")) ? 2 : 1));
        if (i > 0 && looks_negative(arguments.at(i)) && !is_a_value)
            protected_arguments.append(minus_sign + arguments.at(i).mid(1));
        else
            protected_arguments.append(arguments.at(i));
    }
    return protected_arguments;
}

// Only a leading U+2212 is turned back, and other text passes through unchanged. A number typed
// with that sign in the first place comes out with a plain hyphen too.
QString unprotected(const QString &argument)
{
    return argument.startsWith(minus_sign) ? QLatin1Char('-') + argument.mid(1) : argument;
}
