#include "simulator_options.h"

#include "tool_exit.h"

Simulator_Options::Simulator_Options()
    : link(QStringLiteral("link"), QStringLiteral("Also make a symbolic link to the terminal here."), QStringLiteral("path"))
    , rate(QStringLiteral("rate"), QStringLiteral("Temperature frames a second (default 5)."), QStringLiteral("hz"),
           QStringLiteral("5"))
    , ambient(QStringLiteral("ambient"), QStringLiteral("Ambient temperature, °C (default 25)."),
              QStringLiteral("degrees"), QStringLiteral("25"))
    , maximum(QStringLiteral("max-temperature"), QStringLiteral("Over-temperature above this, °C (default 70)."),
              QStringLiteral("degrees"), QStringLiteral("70"))
    , hysteresis(QStringLiteral("hysteresis"), QStringLiteral("Back to normal this far below the maximum (default 5)."),
                 QStringLiteral("degrees"), QStringLiteral("5"))
    , overheat_after(QStringLiteral("overheat-after"),
                     QStringLiteral("Force an over-temperature episode after this many seconds."),
                     QStringLiteral("seconds"))
    , overheat_for(QStringLiteral("overheat-for"),
                   QStringLiteral("With --overheat-after: how long the episode lasts (default 3)."),
                   QStringLiteral("seconds"), QStringLiteral("3"))
    , seconds(QStringLiteral("seconds"), QStringLiteral("Stop after this many seconds."), QStringLiteral("seconds"))
    , number_frames(QStringLiteral("number-frames"),
                    QStringLiteral("Soak runs: temperature frames carry their number, from N on, as the fourth TEC's "
                                   "temperature."),
                    QStringLiteral("N"))
    , burst_every(QStringLiteral("burst-every"),
                  QStringLiteral("Soak runs: a burst of temperature frames at the line's full rate this often."),
                  QStringLiteral("seconds"))
    , burst_for(QStringLiteral("burst-for"), QStringLiteral("How long a burst lasts (default 1)."),
                QStringLiteral("seconds"), QStringLiteral("1"))
    , noise_every(QStringLiteral("noise-every"),
                  QStringLiteral("Soak runs: a spell of random bytes at the line's rate this often, frames held back "
                                 "meanwhile."),
                  QStringLiteral("seconds"))
    , noise_for(QStringLiteral("noise-for"), QStringLiteral("How long a spell of noise lasts (default 1)."),
                QStringLiteral("seconds"), QStringLiteral("1"))
    , stats(QStringLiteral("stats"),
            QStringLiteral("At the end, write how many temperature frames went out, and the next frame's number, to "
                           "this file."),
            QStringLiteral("file"))
{
}

QList<QCommandLineOption> Simulator_Options::all() const
{
    return {link, rate, ambient, maximum, hysteresis, overheat_after, overheat_for, seconds, number_frames,
            burst_every, burst_for, noise_every, noise_for, stats};
}

QString simulator_help()
{
    return QStringLiteral(
        "Plays pellucam's cooling microcontroller on a pseudo-terminal: prints the terminal's path, sends "
        "temperature frames at --rate, answers every command frame with its status frame, and reports "
        "over-temperature above --max-temperature until the temperature is back below it by --hysteresis.\n\n"
        "Exit status: 0 done (--seconds ran out); 1 no pseudo-terminal, no link or no statistics file; "
        "2 a usage error (unknown option, extra argument, bad value); 128+N stopped by signal N (130 for Ctrl-C).");
}

namespace {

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

// An option that needs another, refused alone.
bool needs(const QCommandLineParser &parser, const QCommandLineOption &option, const QCommandLineOption &needed)
{
    if (!parser.isSet(option) || parser.isSet(needed))
        return true;
    complain(QStringLiteral("--%1 needs --%2").arg(option.names().constFirst(), needed.names().constFirst()), refused);
    return false;
}

// Something that comes this often and lasts this long, when asked for.
bool recurring(const QCommandLineParser &parser, const QCommandLineOption &every_option,
               const QCommandLineOption &for_option, double *every_s, double *for_s)
{
    if (!parser.isSet(every_option))
        return true;
    const auto every = number(parser, every_option, 1, 86400);
    const auto length = number(parser, for_option, 0.01, 60);
    if (!every || !length)
        return false;
    *every_s = *every;
    *for_s = *length;
    return true;
}

} // namespace

std::optional<Simulator_Run> simulator_run(const QCommandLineParser &parser, const Simulator_Options &options)
{
    if (!parser.positionalArguments().isEmpty()) {
        complain(QStringLiteral("takes no arguments besides its options: %1")
                     .arg(parser.positionalArguments().join(QLatin1Char(' '))),
                 refused);
        return std::nullopt;
    }
    if (!needs(parser, options.overheat_for, options.overheat_after)
        || !needs(parser, options.burst_for, options.burst_every)
        || !needs(parser, options.noise_for, options.noise_every))
        return std::nullopt;

    Simulator_Run run;
    Simulator::Settings &settings = run.settings;
    const auto rate_hz = number(parser, options.rate, 0.1, 1000);
    const auto ambient_c = number(parser, options.ambient, -40, 60);
    const auto maximum_c = number(parser, options.maximum, -40, 150);
    const auto hysteresis_c = number(parser, options.hysteresis, 0, 50);
    const auto episode = number(parser, options.overheat_for, 0.1, 86400);
    if (!rate_hz || !ambient_c || !maximum_c || !hysteresis_c || !episode)
        return std::nullopt;
    settings.status_rate_hz = *rate_hz;
    settings.board.ambient = *ambient_c;
    settings.board.max_temperature = *maximum_c;
    settings.board.hysteresis = *hysteresis_c;
    settings.overheat_for_s = *episode;
    if (parser.isSet(options.number_frames)) {
        const auto from = number(parser, options.number_frames, 0, 1 << 24);
        if (!from)
            return std::nullopt;
        settings.number_frames_from = qint64(*from);
    }
    if (!recurring(parser, options.burst_every, options.burst_for, &settings.burst_every_s, &settings.burst_for_s)
        || !recurring(parser, options.noise_every, options.noise_for, &settings.noise_every_s, &settings.noise_for_s))
        return std::nullopt;
    if (parser.isSet(options.overheat_after)) {
        const auto after = number(parser, options.overheat_after, 0, 86400);
        if (!after)
            return std::nullopt;
        settings.overheat_after_s = *after;
    }
    if (parser.isSet(options.seconds) && !(run.seconds = number(parser, options.seconds, 0.1, 1e7)))
        return std::nullopt;
    run.link_path = parser.value(options.link);
    run.stats_path = parser.value(options.stats);
    return run;
}
