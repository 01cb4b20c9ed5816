#ifndef PELLUCAM_SOAK_REPORT_H
#define PELLUCAM_SOAK_REPORT_H

#include "command_ledger.h"
#include "picture_ledger.h"
#include "record_account.h"
#include "usage_sampler.h"

#include <QString>
#include <QStringList>

// Growth over the second half that still counts as none.
constexpr double rss_margin_mb = 8;
constexpr int descriptor_margin = 2;
constexpr int thread_margin = 1;

// What the daemon counted, from its metrics file at its stop; -1 where the
// file did not say.
struct Daemon_Counts
{
    qint64 status_frames = -1, merged_deliveries = -1, pc_connections = -1, uart_openings = -1,
           dropped_queue_full = -1, dropped_commands_full = -1;
    bool complete() const;
};

// Everything the soak saw and counted, for its table and its verdict.
struct Soak_Figures
{
    qint64 minutes = 0;
    qint64 frames_written = 0;
    qint64 frames_received = 0;
    Status_Account status;
    Daemon_Counts daemon;
    QString counts_error;
    qint64 uart_records = 0;
    int duplicates = 0;
    int malformed = 0;
    int unaccounted_runs = 0;
    Command_Ledger::Tally commands;
    int command_bursts = 0;
    int command_burst_size = 0;
    int noise_spells = 0;
    qint64 noise_records = 0, noise_lines = 0, noise_lines_allowed = 0, noise_summaries = 0;
    Picture_Ledger::Tally pictures;
    int pc_connections = 0;
    int uart_hang_ups = 0;
    Usage_Sampler::Summary usage;
    bool stopped_cleanly = false;
    QString exit;
};

// The table, one row a subject, as the development notes quote it.
void print_table(const Soak_Figures &figures);
// What failed; nothing when the run passed.
QStringList soak_failures(const Soak_Figures &figures);

#endif
