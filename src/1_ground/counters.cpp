/*
 * Keeps one atomic number per counter and a constant table, in the enum's order, that says how
 * each is reported. Threads add to a number with count() or overwrite it with set_reading();
 * nothing is locked, and readers take each number on its own. health_line() walks the table and
 * fills the current readings into the pieces of text. The enum value is the index into both
 * arrays, so a compile-time check ties the table's order to the enum.
 */
#include "1_ground/counters.h"

#include <atomic>

namespace {

// Shared by several rows so that name, type and help are the same throughout the family; the rows
// differ only in the label value, such as "queue_full" or "cut_off".
constexpr Metric records_dropped{"pellucam_records_dropped_total", "counter", "Records dropped, by cause.", "cause"};
constexpr Metric commands_dropped{"pellucam_commands_dropped_total", "counter",
                                  "Commands for the microcontroller dropped, by cause.", "cause"};

// A static inside the function is built on first use, so a count made while other globals are
// still being constructed already finds its zeroed number.
std::array<std::atomic<qint64>, counter_count> &values()
{
    static std::array<std::atomic<qint64>, counter_count> all{};
    return all;
}

constexpr bool in_counter_order(const std::array<Counter_Entry, counter_count> &table)
{
    for (int i = 0; i < counter_count; ++i) {
        // A row left out at the end also fails here: the array's last element would be
        // zero-initialised, and its counter 0 is not its index 22.
        if (int(table[size_t(i)].counter) != i)
            return false;
    }
    return true;
}

} // namespace

// The header's extern declaration gives this table external linkage, which constexpr alone would
// not. Row order is also the order of the text in the health line. In the rows of moments, the
// nullptr before true stands for the absent label value.
constexpr std::array<Counter_Entry, counter_count> counter_table{{
    {Counter::status_frames, "ze uC %1 zprav",
     {"pellucam_status_frames_total", "counter", "Status frames taken from the UART and handed to the PC link."}},
    {Counter::merged_deliveries, " (vice ramcu v jedne dodavce: %1)",
     {"pellucam_merged_deliveries_total", "counter",
      "Deliveries from the UART that held more than one frame (longer than any one frame), taken as one status frame."}},
    {Counter::pc_connections, "; k pc pripojeno %1x",
     {"pellucam_pc_connections_total", "counter", "Connections made to the control PC, the first included."}},
    {Counter::uart_openings, ", uart otevren %1x",
     {"pellucam_uart_openings_total", "counter", "Openings of the UART, the first included."}},
    {Counter::pictures_taken, "; vyfoceno %1",
     {"pellucam_pictures_taken_total", "counter", "Pictures taken and sent back to the PC."}},
    {Counter::pictures_failed, ", nevyfoceno %1",
     {"pellucam_pictures_failed_total", "counter", "Captures that failed (the reply carried the request's own payload), and pictures whose file stopped reading on its way to the PC."}},
    {Counter::dropped_queue_full, "; zahozeno: fronta plna %1", records_dropped, "queue_full"},
    {Counter::dropped_incomplete, ", neuplne %1", records_dropped, "incomplete"},
    {Counter::dropped_oversized, ", prilis velke %1", records_dropped, "too_large"},
    {Counter::dropped_partial, ", useknute %1", records_dropped, "cut_off"},
    {Counter::dropped_commands, ", prikazy bez uartu %1", commands_dropped, "uart_closed"},
    {Counter::dropped_commands_full, ", prikazy pres frontu %1", commands_dropped, "buffer_full"},
    {Counter::refused_requests, ", zadosti o snimek %1", records_dropped, "picture_request_refused"},
    {Counter::queued_records, "; ve fronte pro pc %1 zprav",
     {"pellucam_pc_queue_records", "gauge", "Records waiting to go to the PC."}},
    {Counter::queued_bytes, ", %1 bajtu",
     {"pellucam_pc_queue_bytes", "gauge", "Memory the records waiting for the PC take, in bytes."}},
    {Counter::pc_link_up, nullptr, {"pellucam_pc_link_up", "gauge", "1 while the connection to the control PC stands."}},
    {Counter::uart_open, nullptr, {"pellucam_uart_open", "gauge", "1 while the UART to the microcontroller is open."}},
    {Counter::over_temperature, nullptr,
     {"pellucam_over_temperature", "gauge",
      "1 while the microcontroller reports its maximum temperature exceeded (pictures wait)."}},
    {Counter::commands_sent, nullptr,
     {"pellucam_commands_sent_total", "counter", "Command frames written to the microcontroller."}},
    {Counter::pictures_waiting, nullptr,
     {"pellucam_pictures_waiting", "gauge",
      "Picture requests waiting for their capture (for the one before, the temperature or room)."}},
    {Counter::last_status_frame_ms, nullptr,
     {"pellucam_last_status_frame_timestamp_seconds", "gauge",
      "When the last status frame came, in seconds since the epoch; 0 before the first."},
     nullptr, true},
    {Counter::capture_started_ms, nullptr,
     {"pellucam_capture_started_timestamp_seconds", "gauge",
      "When the capture under way started, in seconds since the epoch; 0 while none runs."},
     nullptr, true},
    {Counter::capture_deadline_ms, nullptr,
     {"pellucam_capture_deadline_timestamp_seconds", "gauge",
      "When the capture under way is ended as hung at the latest, in seconds since the epoch; 0 while none runs."},
     nullptr, true},
}};

// Adding, moving or removing a counter in the enum without the same change in the table stops the
// build here.
static_assert(in_counter_order(counter_table), "counter_table lists every counter once, in the order of Counter");

// The addition is one atomic step, so two threads counting at once both register.
void count(Counter counter, qint64 by)
{
    values()[size_t(counter)].fetch_add(by);
}

// Replaces the number whatever it was, so the last writer wins; meant for states and moments
// rather than running totals.
void set_reading(Counter counter, qint64 value)
{
    values()[size_t(counter)].store(value);
}

qint64 reading(Counter counter)
{
    return values()[size_t(counter)].load();
}

// The pieces bring their own separators, so they are simply joined: readings of 3 and 1 begin the
// line "stav: ze uC 3 zprav (vice ramcu v jedne dodavce: 1)". Each number is loaded separately, so
// counts made meanwhile may show in a later piece and not in an earlier one.
QString health_line()
{
    QString line = QStringLiteral("stav: ");
    for (const Counter_Entry &entry : counter_table) {
        if (entry.health)
            line += QString::fromLatin1(entry.health).arg(reading(entry.counter));
    }
    return line;
}
