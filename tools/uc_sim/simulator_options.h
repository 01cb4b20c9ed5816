#ifndef PELLUCAM_SIMULATOR_OPTIONS_H
#define PELLUCAM_SIMULATOR_OPTIONS_H

#include "simulator.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <optional>

// The simulator's options.
struct Simulator_Options
{
    Simulator_Options();
    QList<QCommandLineOption> all() const;

    QCommandLineOption link;
    QCommandLineOption rate;
    QCommandLineOption ambient;
    QCommandLineOption maximum;
    QCommandLineOption hysteresis;
    QCommandLineOption overheat_after;
    QCommandLineOption overheat_for;
    QCommandLineOption seconds;
    QCommandLineOption number_frames;
    QCommandLineOption burst_every;
    QCommandLineOption burst_for;
    QCommandLineOption noise_every;
    QCommandLineOption noise_for;
    QCommandLineOption stats;
};

// What the options ask the simulator to do.
struct Simulator_Run
{
    Simulator::Settings settings;
    std::optional<double> seconds; // until stopped when not given
    QString link_path;
    QString stats_path;
};

// What the simulator does, for --help.
QString simulator_help();

// The run the options ask for; nothing, having said why, for a usage error.
std::optional<Simulator_Run> simulator_run(const QCommandLineParser &parser, const Simulator_Options &options);

#endif
