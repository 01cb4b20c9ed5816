/*
 * Turns one filled Soak_Figures into the printed table and, separately, into the verdict.
 * print_table formats each subject and passes it to row, which writes to standard output.
 * soak_failures holds the same figures against zero, a limit or a growth margin and returns a
 * message for each breach, so an empty list is a pass. Neither function changes the figures or
 * needs the other to run first, and some rows, such as CPU and reconnections, are shown without
 * being judged.
 */
#include "soak_report.h"

#include <cstdio>

namespace {

QString text(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

// The width of 34 pads a short subject but does not cut a long one, which would push its own row
// out of line.
void row(const QString &what, const QString &figures)
{
    std::printf("| %-34s | %s |\n", qPrintable(what), qPrintable(figures));
}

// The three texts go in with a single arg call, so none is searched for placeholders again.
// Descriptors of 14, 17 and 14 with no decimals give 14 / 17 / 14.
QString start_peak_end(const Usage_Sampler::Range &range, int decimals)
{
    return QStringLiteral("%1 / %2 / %3").arg(text(range.start, decimals), text(range.peak, decimals), text(range.end, decimals));
}

} // namespace

// Zero is a real count here; a single field still at -1 makes the whole set incomplete.
bool Daemon_Counts::complete() const
{
    return status_frames >= 0 && merged_deliveries >= 0 && pc_connections >= 0 && uart_openings >= 0
           && dropped_queue_full >= 0 && dropped_commands_full >= 0;
}

void print_table(const Soak_Figures &f)
{
    std::printf("\nSoak of %lld min: the daemon on loopback against the simulator and a scripted PC\n\n", f.minutes);
    // 36 dashes cover the 34 characters of the subject and the space on either side; the second
    // column has no fixed width, so its rows may run past the 80.
    std::printf("| %-34s | %s |\n|%s|%s|\n", "what", "figures", QByteArray(36, '-').constData(),
                QByteArray(80, '-').constData());
    // Each arg call fills the lowest placeholder still open, so the order of the calls must follow
    // the numbers in the text.
    row(QStringLiteral("status frames"),
        QStringLiteral("%1 written, %2 received; missing %3: %4 unread at UART hang-ups, %5 in flight at PC drops, "
                       "%6 taken by the threshold rule into other deliveries (the daemon saw %7 deliveries longer "
                       "than one frame)")
            .arg(f.frames_written).arg(f.frames_received).arg(f.status.missing).arg(f.status.at_hang_ups)
            .arg(f.status.at_pc_drops).arg(f.status.by_threshold_rule).arg(f.daemon.merged_deliveries));
    // The duplicates shown are the sum of the two counts that soak_failures tests one by one.
    row(QStringLiteral("records from the UART"),
        QStringLiteral("%1 taken by the daemon, %2 received by the PC, %3 dropped for a full queue, %4 lost beyond, "
                       "%5 duplicated, %6 malformed")
            .arg(f.daemon.status_frames).arg(f.uart_records).arg(f.daemon.dropped_queue_full).arg(f.status.lost_beyond)
            .arg(f.duplicates + f.pictures.duplicated).arg(f.malformed));
    row(QStringLiteral("commands"),
        QStringLiteral("%1 sent, %2 answered, %3 unanswered while the UART or the PC was away, %4 unanswered otherwise; "
                       "besides, %5 bursts of %6 (their last one counted above), the daemon dropped %7 in its full buffer")
            .arg(f.commands.sent).arg(f.commands.answered).arg(f.commands.unanswered_explained).arg(f.commands.unanswered)
            .arg(f.command_bursts).arg(f.command_burst_size).arg(f.daemon.dropped_commands_full));
    row(QStringLiteral("noise on the line"),
        QStringLiteral("%1 spells of %2 s; the PC took %3 records for noise (unnumbered, or with no request's fields); "
                       "the daemon wrote %4 \"nic prijato\" lines (at most %5 allowed) and %6 summaries")
            .arg(f.noise_spells).arg(pace::noise_for_ms / 1000.0).arg(f.noise_records).arg(f.noise_lines)
            .arg(f.noise_lines_allowed).arg(f.noise_summaries));
    row(QStringLiteral("pictures"),
        QStringLiteral("%1 asked, %2 whole, %3 failed as planned, %4 failed otherwise, %5 wrong bytes, "
                       "%6 requests cut by a drop, %7 unanswered, %8 unasked")
            .arg(f.pictures.asked).arg(f.pictures.whole).arg(f.pictures.failed_as_planned).arg(f.pictures.failed_otherwise)
            .arg(f.pictures.wrong).arg(f.pictures.cut).arg(f.pictures.unanswered).arg(f.pictures.unasked));
    row(QStringLiteral("reconnections"),
        QStringLiteral("PC %1 (daemon counted %2), UART hung up %3 times, opened %4 times")
            .arg(f.pc_connections).arg(f.daemon.pc_connections).arg(f.uart_hang_ups).arg(f.daemon.uart_openings));
    const Usage_Sampler::Summary &u = f.usage;
    row(QStringLiteral("memory, MB (start / peak / end)"),
        QStringLiteral("%1; peak over the second half %2 against %3 over the first; slope over the second half %4 MB/h")
            .arg(start_peak_end(u.rss_mb, 1), text(u.rss_mb.peak_second_half), text(u.rss_mb.peak_first_half),
                 text(u.rss_slope_mb_per_hour, 2)));
    // Range holds doubles, but descriptors and threads are whole numbers, hence no decimals.
    row(QStringLiteral("descriptors (start / peak / end)"), start_peak_end(u.descriptors, 0));
    row(QStringLiteral("threads (start / peak / end)"), start_peak_end(u.threads, 0));
    row(QStringLiteral("CPU, % of one core"), text(u.cpu_percent));
    row(QStringLiteral("daemon's exit"), f.exit);
    std::printf("\nMargins over the second half: memory %.0f MB, descriptors %d, threads %d.\n", rss_margin_mb,
                descriptor_margin, thread_margin);
}

// The checks do not return early, so one run can report several failures at once.
QStringList soak_failures(const Soak_Figures &f)
{
    QStringList failures;
    // A count left at -1 would otherwise pass unnoticed, since the checks below look only for
    // figures that are too high.
    if (!f.daemon.complete())
        failures << QStringLiteral("the daemon's counts could not be read (%1)").arg(f.counts_error);
    if (f.unaccounted_runs > 0)
        failures << QStringLiteral("the simulator's counts could not be read");
    if (f.status.lost_beyond > 0)
        failures << QStringLiteral("status records lost beyond what the design drops");
    if (f.duplicates > 0 || f.pictures.duplicated > 0 || f.malformed > 0 || f.pictures.unasked > 0)
        failures << QStringLiteral("records duplicated, malformed or unasked for");
    // Commands that went unanswered while a link was away are counted apart and do not fail the
    // run.
    if (f.commands.unanswered > 0)
        failures << QStringLiteral("commands unanswered with both links up");
    if (f.pictures.wrong > 0 || f.pictures.failed_otherwise > 0)
        failures << QStringLiteral("pictures with wrong bytes");
    if (f.pictures.unanswered > 0)
        failures << QStringLiteral("pictures asked for and never answered");
    const Usage_Sampler::Summary &u = f.usage;
    // Peak is held against peak, and growth equal to the margin still passes: after 20 MB in the
    // first half, 28 MB is accepted and 28.1 MB is not.
    if (u.rss_mb.peak_second_half > u.rss_mb.peak_first_half + rss_margin_mb)
        failures << QStringLiteral("memory grew over the second half");
    if (u.descriptors.peak_second_half > u.descriptors.peak_first_half + descriptor_margin
        || u.threads.peak_second_half > u.threads.peak_first_half + thread_margin)
        failures << QStringLiteral("descriptors or threads grew over the second half");
    if (!f.stopped_cleanly)
        failures << QStringLiteral("the daemon did not stop cleanly");
    if (f.noise_lines > f.noise_lines_allowed)
        failures << QStringLiteral("repeated log lines beyond their limit");
    return failures;
}
