#ifndef PELLUCAM_METRICS_H
#define PELLUCAM_METRICS_H

#include "frame_codec.h"
#include "message.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// The state a monitoring system reads beside the health counters, kept
// where it changes, on whichever thread that is.
struct Metrics_Readings
{
    Metrics_Readings();

    std::atomic<bool> pc_link_up{false}; // both set by Link_Status, from the links' signals
    std::atomic<bool> uart_open{false};
    std::atomic<bool> over_temperature{false};
    std::atomic<quint64> commands_sent{0};      // command frames written to the UART
    std::atomic<qint64> pictures_waiting{0};    // requests waiting for their capture
    std::atomic<qint64> last_status_frame_ms{0}; // since the epoch; 0 before the first
    // The temperature frame's floats as last reported; NaN before any.
    std::array<std::atomic<float>, temperature_frame_floats> temperature_frame;
};

Metrics_Readings &metrics_readings();

// For every status frame, on the serial thread, once the frame has set the
// over-temperature flag.
void note_status_frame(const QByteArray &frame, const Message &status, bool max_temperature_ok);

// Everything one metrics file shows, read at one moment.
struct Metrics_Snapshot
{
    QString version;
    qint64 start_time_ms = 0;
    bool pc_link_up = false;
    bool uart_open = false;
    bool over_temperature = false;
    quint64 status_frames = 0;
    quint64 merged_deliveries = 0;
    std::vector<std::pair<const char *, quint64>> records_dropped;  // by cause
    quint64 commands_sent = 0;
    std::vector<std::pair<const char *, quint64>> commands_dropped; // by cause
    quint64 pictures_taken = 0;
    quint64 pictures_failed = 0;
    qint64 pictures_waiting = 0;
    quint64 pc_connections = 0;
    quint64 uart_openings = 0;
    quint64 queued_records = 0;
    qint64 queued_bytes = 0;
    std::array<float, temperature_frame_floats> temperature_frame{};
    qint64 last_status_frame_ms = 0;
};

Metrics_Snapshot take_metrics_snapshot(const QString &version, qint64 start_time_ms);

// The Prometheus text exposition format, HELP and TYPE for every metric.
QByteArray format_metrics(const Metrics_Snapshot &snapshot);

// Writes the file whole or not at all: a temporary file beside it, then a
// rename over it, so that a reader never sees it half-written. The
// temporary file's name is the path with ".tmp" behind it, which
// node-exporter's "*.prom" passes over.
bool write_file_atomically(const QString &path, const QByteArray &text, QString *error);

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

private:
    struct Shared;
    // Shared with the thread, which a stuck disk may leave running at stop.
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

#endif
