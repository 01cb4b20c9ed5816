#ifndef PELLUCAM_METRICS_H
#define PELLUCAM_METRICS_H

#include "1_ground/counters.h"
#include "3_uart_link/last_temperatures.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>
#include <thread>

// Everything one metrics file shows, read at one moment, its moments stated
// on the wall clock of that moment.
struct Metrics_Snapshot
{
    QString version;
    // Milliseconds since the epoch, as every moment below.
    qint64 start_time_ms = 0;
    std::array<qint64, counter_count> values{};
    std::array<float, temperature_frame_field_count> temperature_frame{};

    qint64 &operator[](Counter counter) { return values[size_t(counter)]; }
    qint64 operator[](Counter counter) const { return values[size_t(counter)]; }
};

// The daemon's start is given on the monotonic clock: stated as the wall
// time now less the time since, it follows the wall clock when that is set
// after the start, as the counters' moments do.
Metrics_Snapshot take_metrics_snapshot(const QString &version, qint64 started_monotonic_ms);

// The Prometheus text exposition format, HELP and TYPE for every metric.
QByteArray format_metrics(const Metrics_Snapshot &snapshot);

// Which step of a writing failed, with the system's error.
struct Write_Failure
{
    const char *step = "";
    int error = 0;
};

// Writes the file (its encoded path) whole or not at all: a temporary file
// beside it, then a rename over it, so that a reader never sees it
// half-written. The temporary file's name is the path with ".tmp" behind
// it, which node-exporter's "*.prom" passes over. Plain system calls only.
bool write_file_atomically(const QByteArray &target, const QByteArray &text, Write_Failure *failure);
QString describe(const Write_Failure &failure);

// The file is rewritten this often: well within the usual scrape interval
// of 15 s, cheap on the board.
constexpr int metrics_write_interval_ms = 5000;
// At stop the last writing gets this long; a disk that does not answer by
// then is left behind.
constexpr int metrics_stop_wait_ms = 1000;

// Writes the metrics file at start, every interval and at stop, from a
// thread of its own, so that a slow or stuck disk holds up no link and not
// the main thread.
class Metrics_Writer
{
public:
    Metrics_Writer(const QString &path, const QString &version, int interval_ms = metrics_write_interval_ms);
    // The last writing shows both links down: the daemon has closed them.
    ~Metrics_Writer();
    Metrics_Writer(const Metrics_Writer &) = delete;
    Metrics_Writer &operator=(const Metrics_Writer &) = delete;

    struct Shared;

private:
    static void write_until_stopped(Shared &state);

    // Shared with the thread, which a stuck disk may leave running at stop.
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

#endif
