#ifndef PELLUCAM_HEALTH_H
#define PELLUCAM_HEALTH_H

#include <QString>

#include <atomic>

// What the daemon has done since it started, counted where it happens, for
// the health line an operator reads ("stav: ...").
struct Health_Counters
{
    std::atomic<quint64> status_frames{0};      // taken from the UART and handed to the PC link
    std::atomic<quint64> merged_deliveries{0};  // of them, deliveries that held more than one frame
    std::atomic<quint64> dropped_queue_full{0}; // status records that gave way in the full queue
    std::atomic<quint64> dropped_incomplete{0}; // records from the PC without all their fields
    std::atomic<quint64> dropped_oversized{0};  // length prefixes beyond the bound
    std::atomic<quint64> dropped_partial{0};    // records cut off by a drop or by silence
    std::atomic<quint64> dropped_commands{0};   // commands that came while the UART was closed
    std::atomic<quint64> dropped_commands_full{0}; // commands that gave way in the full buffer for the UART
    std::atomic<quint64> refused_requests{0};   // picture requests beyond the waiting bound
    std::atomic<quint64> pictures_taken{0};
    std::atomic<quint64> pictures_failed{0};
    std::atomic<quint64> pc_connections{0};
    std::atomic<quint64> uart_openings{0};
    std::atomic<quint64> queued_records{0};     // waiting for the PC now
    std::atomic<qint64> queued_bytes{0};
};

Health_Counters &health();

// One line of all the counters.
QString health_line();

// The health line is written this often, and on SIGUSR1.
constexpr int health_report_interval_ms = 5 * 60 * 1000;

#endif
