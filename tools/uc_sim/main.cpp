// pellucam-uc-sim: plays the cooling microcontroller on a pseudo-terminal.
// It prints the terminal's path (and can link it where the daemon looks),
// sends type-6 status frames at a steady rate, answers every command frame
// as the board does, and reports crossing its maximum temperature.

#include "1_ground/runtime_folder.h"
#include "simulator.h"
#include "tool_exit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ctrl-C and SIGTERM stop it; the exit status then says which (128 + N).
std::atomic<int> stop_signal{0};

void request_stop(int signal)
{
    stop_signal = signal;
}

std::optional<double> number(const QCommandLineParser &parser, const QCommandLineOption &option, double low,
                             double high)
{
    bool ok = false;
    const double value = parser.value(option).toDouble(&ok);
    if (ok && value >= low && value <= high)
        return value;
    complain(QStringLiteral("--%1 must be a number from %2 to %3, not \"%4\"")
                 .arg(option.names().constFirst())
                 .arg(low)
                 .arg(high)
                 .arg(parser.value(option)),
             refused);
    return std::nullopt;
}

// The link stands where the daemon looks for its UART. Only an old link is
// replaced: a file of someone's at that path is never removed.
bool make_link(const QString &target, const QString &path, QString *error)
{
    const QByteArray link = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(link.constData(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            *error = QStringLiteral("cannot make the link %1: something other than a link is there").arg(path);
            return false;
        }
        ::unlink(link.constData());
    }
    if (::symlink(QFile::encodeName(target).constData(), link.constData()) == 0)
        return true;
    *error = QStringLiteral("cannot make the link %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    give_the_toolkit_a_runtime_folder();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucam-uc-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays pellucam's cooling microcontroller on a pseudo-terminal: prints the terminal's path, sends "
        "temperature frames at --rate, answers every command frame with its status frame, and reports "
        "over-temperature above --max-temperature until the temperature is back below it by --hysteresis.\n\n"
        "Exit status: 0 done (--seconds ran out); 1 no pseudo-terminal, no link or no statistics file; "
        "2 a usage error (unknown option, extra argument, bad value); 128+N stopped by signal N (130 for Ctrl-C)."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption link({QStringLiteral("link")}, QStringLiteral("Also make a symbolic link to the terminal here."),
                                  QStringLiteral("path"));
    const QCommandLineOption rate({QStringLiteral("rate")}, QStringLiteral("Temperature frames a second (default 5)."),
                                  QStringLiteral("hz"), QStringLiteral("5"));
    const QCommandLineOption ambient({QStringLiteral("ambient")}, QStringLiteral("Ambient temperature, °C (default 25)."),
                                     QStringLiteral("degrees"), QStringLiteral("25"));
    const QCommandLineOption maximum({QStringLiteral("max-temperature")},
                                     QStringLiteral("Over-temperature above this, °C (default 70)."),
                                     QStringLiteral("degrees"), QStringLiteral("70"));
    const QCommandLineOption hysteresis({QStringLiteral("hysteresis")},
                                        QStringLiteral("Back to normal this far below the maximum (default 5)."),
                                        QStringLiteral("degrees"), QStringLiteral("5"));
    const QCommandLineOption overheat_after({QStringLiteral("overheat-after")},
                                            QStringLiteral("Force an over-temperature episode after this many seconds."),
                                            QStringLiteral("seconds"));
    const QCommandLineOption overheat_for({QStringLiteral("overheat-for")},
                                          QStringLiteral("With --overheat-after: how long the episode lasts (default 3)."),
                                          QStringLiteral("seconds"), QStringLiteral("3"));
    const QCommandLineOption seconds({QStringLiteral("seconds")}, QStringLiteral("Stop after this many seconds."),
                                     QStringLiteral("seconds"));
    const QCommandLineOption number_frames({QStringLiteral("number-frames")},
                                           QStringLiteral("Soak runs: temperature frames carry their number, from N on, "
                                                          "as the fourth TEC's temperature."),
                                           QStringLiteral("N"));
    const QCommandLineOption burst_every({QStringLiteral("burst-every")},
                                         QStringLiteral("Soak runs: a burst of temperature frames at the line's full "
                                                        "rate this often."),
                                         QStringLiteral("seconds"));
    const QCommandLineOption burst_for({QStringLiteral("burst-for")},
                                       QStringLiteral("How long a burst lasts (default 1)."), QStringLiteral("seconds"),
                                       QStringLiteral("1"));
    const QCommandLineOption noise_every({QStringLiteral("noise-every")},
                                         QStringLiteral("Soak runs: a spell of random bytes at the line's rate this "
                                                        "often, frames held back meanwhile."),
                                         QStringLiteral("seconds"));
    const QCommandLineOption noise_for({QStringLiteral("noise-for")},
                                       QStringLiteral("How long a spell of noise lasts (default 1)."),
                                       QStringLiteral("seconds"), QStringLiteral("1"));
    const QCommandLineOption stats({QStringLiteral("stats")},
                                   QStringLiteral("At the end, write how many temperature frames went out, and the "
                                                  "next frame's number, to this file."),
                                   QStringLiteral("file"));
    parser.addOptions({link, rate, ambient, maximum, hysteresis, overheat_after, overheat_for, seconds, number_frames,
                       burst_every, burst_for, noise_every, noise_for, stats});
    if (!parser.parse(QCoreApplication::arguments()))
        return complain(usage_error(parser), refused);
    if (parser.isSet(help))
        parser.showHelp(succeeded);
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return complain(QStringLiteral("takes no arguments besides its options: %1")
                            .arg(parser.positionalArguments().join(QLatin1Char(' '))),
                        refused);
    if (parser.isSet(overheat_for) && !parser.isSet(overheat_after))
        return complain(QStringLiteral("--overheat-for needs --overheat-after"), refused);
    if (parser.isSet(burst_for) && !parser.isSet(burst_every))
        return complain(QStringLiteral("--burst-for needs --burst-every"), refused);
    if (parser.isSet(noise_for) && !parser.isSet(noise_every))
        return complain(QStringLiteral("--noise-for needs --noise-every"), refused);

    Simulator::Settings settings;
    const auto rate_hz = number(parser, rate, 0.1, 1000);
    const auto ambient_c = number(parser, ambient, -40, 60);
    const auto maximum_c = number(parser, maximum, -40, 150);
    const auto hysteresis_c = number(parser, hysteresis, 0, 50);
    const auto episode = number(parser, overheat_for, 0.1, 86400);
    if (!rate_hz || !ambient_c || !maximum_c || !hysteresis_c || !episode)
        return refused;
    settings.status_rate_hz = *rate_hz;
    settings.board.ambient = *ambient_c;
    settings.board.max_temperature = *maximum_c;
    settings.board.hysteresis = *hysteresis_c;
    settings.overheat_for_s = *episode;
    if (parser.isSet(number_frames)) {
        const auto from = number(parser, number_frames, 0, 1 << 24);
        if (!from)
            return refused;
        settings.number_frames_from = qint64(*from);
    }
    // Something that comes this often and lasts this long, when asked for.
    const auto recurring = [&parser](const QCommandLineOption &every_option, const QCommandLineOption &for_option,
                                     double *every_s, double *for_s) {
        if (!parser.isSet(every_option))
            return true;
        const auto every = number(parser, every_option, 1, 86400);
        const auto length = number(parser, for_option, 0.01, 60);
        if (!every || !length)
            return false;
        *every_s = *every;
        *for_s = *length;
        return true;
    };
    if (!recurring(burst_every, burst_for, &settings.burst_every_s, &settings.burst_for_s)
        || !recurring(noise_every, noise_for, &settings.noise_every_s, &settings.noise_for_s))
        return refused;
    if (parser.isSet(overheat_after)) {
        const auto after = number(parser, overheat_after, 0, 86400);
        if (!after)
            return refused;
        settings.overheat_after_s = *after;
    }

    std::optional<double> limit;
    if (parser.isSet(seconds) && !(limit = number(parser, seconds, 0.1, 1e7)))
        return refused;

    // Before the path is printed: whoever waits for it may stop the simulator
    // at once, and it still removes its link.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    Simulator simulator(settings);
    if (!simulator.is_open())
        return complain(QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                        failed);
    const QString link_path = parser.value(link);
    QString error;
    if (!link_path.isEmpty() && !make_link(simulator.device_path(), link_path, &error))
        return complain(error, failed);
    std::printf("%s\n", qPrintable(simulator.device_path()));
    std::fflush(stdout);

    QTimer stop_check;
    QObject::connect(&stop_check, &QTimer::timeout, &app, [] {
        if (stop_signal != 0)
            QCoreApplication::quit();
    });
    stop_check.start(100);
    if (limit)
        QTimer::singleShot(int(*limit * 1000), &app, &QCoreApplication::quit);
    app.exec();
    if (!link_path.isEmpty())
        QFile::remove(link_path);
    if (parser.isSet(stats)) {
        QFile out(parser.value(stats));
        const QByteArray figures = QStringLiteral("frames_written %1\nnext_number %2\n")
                                       .arg(simulator.frames_written())
                                       .arg(simulator.next_number())
                                       .toLatin1();
        if (!out.open(QIODevice::WriteOnly) || out.write(figures) != figures.size())
            return complain(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()), failed);
    }
    return stop_signal != 0 ? 128 + stop_signal : succeeded;
}
