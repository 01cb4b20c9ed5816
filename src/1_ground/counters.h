#ifndef PELLUCAM_COUNTERS_H
#define PELLUCAM_COUNTERS_H

// What the daemon has counted since it started and the state it is in, each
// kept once, where it happens, on whichever thread that is. One table says
// for each what the health line calls it and what the metrics file names
// it; both are made from the table alone.

#include <QString>

#include <array>

// In the order of the table below: the health line's, then the metrics'.
enum class Counter {
    status_frames,
    merged_deliveries,
    pc_connections,
    uart_openings,
    pictures_taken,
    pictures_failed,
    dropped_queue_full,
    dropped_incomplete,
    dropped_oversized,
    dropped_partial,
    dropped_commands,
    dropped_commands_full,
    refused_requests,
    queued_records,
    queued_bytes,
    pc_link_up,
    uart_open,
    over_temperature,
    commands_sent,
    pictures_waiting,
    last_status_frame_ms,
    capture_started_ms,
    capture_deadline_ms,
};
constexpr int counter_count = int(Counter::capture_deadline_ms) + 1;

// Safe from any thread.
void count(Counter counter, qint64 by = 1);
void set_reading(Counter counter, qint64 value);
qint64 reading(Counter counter);

// A metric of the Prometheus text format. Counters that share a name are
// one family, told apart by the label's value.
struct Metric
{
    const char *name;
    const char *type; // "counter" or "gauge"
    const char *help;
    const char *label = nullptr;
};

struct Counter_Entry
{
    Counter counter;
    // Its piece of the health line, "%1" for the value, with the separator
    // before it; nullptr when the health line leaves it out.
    const char *health;
    Metric metric;
    const char *label_value = nullptr;
    // A moment on the monotonic clock (monotonic_ms(), 0 for none), written
    // as seconds since the epoch by the wall clock of the writing.
    bool moment = false;
};

extern const std::array<Counter_Entry, counter_count> counter_table;

// "stav: ..." with every counter that has a piece in it.
QString health_line();

// The health line is written this often, and on SIGUSR1.
constexpr int health_report_interval_ms = 5 * 60 * 1000;

#endif
