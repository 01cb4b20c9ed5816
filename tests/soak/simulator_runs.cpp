/*
 * Runs the simulator again and again as if it were one device, and keeps the range of frame
 * numbers each run used. start() hands the new process the next number and a statistics file;
 * stop() ends it, reads that file and moves the next number on. The two must alternate, since
 * stop() works on the process and file of the last start().
 */
#include "simulator_runs.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace {

// The simulator looks for a stop every tenth of a second; a loaded machine
// gets this long before it is killed.
constexpr int simulator_exit_ms = 10000;

} // namespace

Simulator_Stats parse_simulator_stats(const QByteArray &text)
{
    Simulator_Stats stats;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        bool ok = false;
        // A line of one word gives an empty value here, which fails to parse, so the line is
        // skipped below like any other that is not a name and a number.
        const qint64 value = words.value(1).toLongLong(&ok);
        if (words.size() != 2 || !ok)
            continue;
        if (words.first() == "frames_written")
            stats.frames_written = value;
        else if (words.first() == "next_number")
            stats.next_number = value;
    }
    return stats;
}

Simulator_Runs::Simulator_Runs(const QString &work_folder, const QStringList &options)
    : work(work_folder)
    , options(options)
{
}

QString Simulator_Runs::uart_path() const
{
    return QDir(work).filePath(QStringLiteral("uart"));
}

void Simulator_Runs::start()
{
    // Each run has a file of its own, so a run that wrote none cannot be credited with an earlier
    // run's counts.
    stats_path = QDir(work).filePath(QStringLiteral("simulator-%1.stats").arg(starts++));
    simulator = std::make_unique<Child_Process>();
    simulator->start({QStringLiteral(UC_SIM_BINARY),
                      QStringList{"--link", uart_path(), "--number-frames", QString::number(next_frame_number), "--stats",
                                  stats_path}
                          + options,
                      {},
                      work,
                      QDir(work).filePath(QStringLiteral("simulator.out"))});
    running = true;
}

void Simulator_Runs::stop()
{
    simulator->send_signal(SIGTERM);
    simulator->wait_for_exit(simulator_exit_ms);
    simulator->kill();
    running = false;
    QFile file(stats_path);
    const Simulator_Stats stats = parse_simulator_stats(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    // A file that is absent or incomplete leaves a -1, which fails one of these tests. A run
    // started at 500 that reports 800 as its next number is entered as 500 up to, but not
    // including, 800; one that reports 500 wrote no numbered frame and is entered as empty.
    if (stats.next_number < next_frame_number || stats.frames_written < 0) {
        ++unaccounted;
        return;
    }
    numbered.push_back({next_frame_number, stats.next_number});
    written += stats.frames_written;
    next_frame_number = stats.next_number;
}
