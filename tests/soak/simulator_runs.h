#ifndef PELLUCAM_SOAK_SIMULATOR_RUNS_H
#define PELLUCAM_SOAK_SIMULATOR_RUNS_H

#include "child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The numbered temperature frames of one run of the simulator: [first, next).
struct Numbered_Run
{
    qint64 first = 0;
    qint64 next = 0;
};

// What the simulator says at its end: temperature frames written whole, and
// the number the next would have carried.
struct Simulator_Stats
{
    qint64 frames_written = -1;
    qint64 next_number = -1;
};
Simulator_Stats parse_simulator_stats(const QByteArray &text);

// The microcontroller's side: the simulator on a pseudo-terminal linked
// where the daemon looks for its UART, started again after each hang-up with
// its numbers going on where the last run's ended.
class Simulator_Runs
{
public:
    // The options every run gets besides its link, first number and statistics file.
    Simulator_Runs(const QString &work_folder, const QStringList &options);

    QString uart_path() const;
    bool up() const { return running; }
    // The simulator's end is waited for (a few seconds at most): its
    // statistics are written as it exits.
    void start();
    void stop();

    const std::vector<Numbered_Run> &runs() const { return numbered; }
    qint64 frames_written() const { return written; }
    // The number the next run starts from.
    qint64 next_number() const { return next_frame_number; }
    // Runs whose statistics could not be read: their frames cannot be accounted for.
    int unaccounted_runs() const { return unaccounted; }

private:
    QString work;
    QStringList options;
    std::unique_ptr<Child_Process> simulator;
    QString stats_path;
    int starts = 0;
    bool running = false;
    qint64 next_frame_number = 0;
    qint64 written = 0;
    int unaccounted = 0;
    std::vector<Numbered_Run> numbered;
};

#endif
