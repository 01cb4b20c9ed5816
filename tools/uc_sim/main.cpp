// pellucam-uc-sim: plays the cooling microcontroller on a pseudo-terminal.
// It prints the terminal's path (and can link it where the daemon looks),
// sends type-6 status frames at a steady rate, answers every command frame
// as the board does, and reports crossing its maximum temperature.

#include "simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

std::atomic<bool> stop_requested{false};

void request_stop(int)
{
    stop_requested = true;
}

std::optional<double> number(const QCommandLineParser &parser, const QCommandLineOption &option, double low,
                             double high)
{
    bool ok = false;
    const double value = parser.value(option).toDouble(&ok);
    if (ok && value >= low && value <= high)
        return value;
    std::fprintf(stderr, "pellucam-uc-sim: --%s must be a number from %g to %g, not \"%s\"\n",
                 qPrintable(option.names().constFirst()), low, high, qPrintable(parser.value(option)));
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucam-uc-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Plays pellucam's cooling microcontroller on a pseudo-terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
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
                                          QStringLiteral("How long a forced episode lasts (default 3)."),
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
    parser.process(app);

    Simulator::Settings settings;
    const auto rate_hz = number(parser, rate, 0.1, 1000);
    const auto ambient_c = number(parser, ambient, -40, 60);
    const auto maximum_c = number(parser, maximum, -40, 150);
    const auto hysteresis_c = number(parser, hysteresis, 0, 50);
    const auto episode = number(parser, overheat_for, 0.1, 86400);
    if (!rate_hz || !ambient_c || !maximum_c || !hysteresis_c || !episode)
        return 2;
    settings.status_rate_hz = *rate_hz;
    settings.board.ambient = *ambient_c;
    settings.board.max_temperature = *maximum_c;
    settings.board.hysteresis = *hysteresis_c;
    settings.overheat_for_s = *episode;
    if (parser.isSet(number_frames)) {
        const auto from = number(parser, number_frames, 0, 1 << 24);
        if (!from)
            return 2;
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
        return 2;
    if (parser.isSet(overheat_after)) {
        const auto after = number(parser, overheat_after, 0, 86400);
        if (!after)
            return 2;
        settings.overheat_after_s = *after;
    }

    Simulator simulator(settings);
    if (!simulator.is_open()) {
        std::fprintf(stderr, "pellucam-uc-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    const QString link_path = parser.value(link);
    if (!link_path.isEmpty()) {
        QFile::remove(link_path);
        if (!QFile::link(simulator.device_path(), link_path)) {
            std::fprintf(stderr, "pellucam-uc-sim: cannot make the link %s\n", qPrintable(link_path));
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(simulator.device_path()));
    std::fflush(stdout);

    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    QTimer stop_check;
    QObject::connect(&stop_check, &QTimer::timeout, &app, [] {
        if (stop_requested)
            QCoreApplication::quit();
    });
    stop_check.start(100);
    if (parser.isSet(seconds)) {
        const auto limit = number(parser, seconds, 0.1, 1e7);
        if (!limit)
            return 2;
        QTimer::singleShot(int(*limit * 1000), &app, &QCoreApplication::quit);
    }
    const int status = app.exec();
    if (!link_path.isEmpty())
        QFile::remove(link_path);
    if (parser.isSet(stats)) {
        QFile out(parser.value(stats));
        if (out.open(QIODevice::WriteOnly))
            out.write(QStringLiteral("frames_written %1\nnext_number %2\n")
                          .arg(simulator.frames_written())
                          .arg(simulator.next_number())
                          .toLatin1());
    }
    return status;
}
