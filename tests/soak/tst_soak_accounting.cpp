// The soak's accounting without a daemon: where the frames that did not
// reach the PC went and whether any is lost beyond what the design drops;
// the daemon's counts read from its metrics text; when a drop must wait for
// records that carry no number.

#include "command_ledger.h"
#include "fault_script.h"
#include "fault_timeline.h"
#include "metrics_text.h"
#include "record_account.h"
#include "simulator_runs.h"
#include "usage_sampler.h"

#include "3_uart_link/frame_codec.h"

#include <QtTest>

#include <cmath>

namespace {

// What the PC received, in order: a number is that numbered frame, "x" a
// record that carries none (noise, a frame cut into another's delivery),
// "a" an answer to a command, "|" the PC dropping its connection.
void receive(Record_Account &account, const QString &script)
{
    // A script needs at least one word: splitting an empty one gives a single empty word, which
    // would be taken as frame 0.
    for (const QString &word : script.simplified().split(QLatin1Char(' '))) {
        Message record;
        record.type = temperature_status;
        // A drop is an event between records, so no record is handed over for it.
        if (word == QLatin1String("|")) {
            account.pc_dropped();
            continue;
        }
        // The frame's number travels in temp_tec4, and NaN there marks a record without one. A
        // float holds whole numbers exactly up to 16777216, far above those in the scripts.
        if (word == QLatin1String("x"))
            record.temp_tec4 = std::nanf("");
        else if (word == QLatin1String("a"))
            record.type = set_point_status;
        else
            record.temp_tec4 = word.toFloat();
        // The last two arguments are the same for each record, so the rows differ only in the
        // order of records and drops.
        account.take(record, false, 1000);
    }
}

// Runs of the simulator as "first-next first-next".
std::vector<Numbered_Run> runs_of(const QString &text)
{
    // The second number is one past the last frame of the run: "0-6 6-9" gives frames 0 to 5, then
    // 6 to 8.
    std::vector<Numbered_Run> runs;
    for (const QString &run : text.simplified().split(QLatin1Char(' ')))
        runs.push_back({run.section(QLatin1Char('-'), 0, 0).toLongLong(), run.section(QLatin1Char('-'), 1, 1).toLongLong()});
    return runs;
}

} // namespace

// Qt Test runs each function once for every row that its _data partner adds, or once if it has
// none. The tests build their own ledgers and timelines, so no row depends on another. Q_OBJECT in
// a source file is why the moc output is included at the end.
class Tst_Soak_Accounting : public QObject
{
    Q_OBJECT
private slots:
    void status_frames_data();
    void status_frames();
    void metrics_text_data();
    void metrics_text();
    void daemon_counts_by_the_counters_table();
    void simulator_stats();
    void noise_window_data();
    void noise_window();
    void drop_waits_data();
    void drop_waits();
    void usage_over_the_halves();
};

// taken counts records, not frames, so noise and answers belong in it and two frames in one
// delivery count once. In these rows lost_beyond is taken less the records received, less
// queue_full, less at_pc_drops. A new row should be worked out the same way.
void Tst_Soak_Accounting::status_frames_data()
{
    QTest::addColumn<QString>("runs");
    QTest::addColumn<QString>("received");
    QTest::addColumn<int>("taken");
    QTest::addColumn<int>("queue_full");
    QTest::addColumn<int>("at_hang_ups");
    QTest::addColumn<int>("at_pc_drops");
    QTest::addColumn<int>("by_threshold_rule");
    QTest::addColumn<int>("lost_beyond");
    QTest::addColumn<bool>("unsettled");

    QTest::newRow("all received") << "0-6" << "0 1 2 3 4 5" << 6 << 0 << 0 << 0 << 0 << 0 << false;
    // Frames 2 and 3 are missing across the drop. The daemon took 6 records and the PC got 4, so
    // the 2 left over were in flight.
    QTest::newRow("in flight at a drop") << "0-6" << "0 1 | 4 5" << 6 << 0 << 0 << 2 << 0 << 0 << false;
    // Frames 4 and 5 end the first run and never arrive. The daemon took 7 records and the PC got
    // 7, so the daemon never had them.
    QTest::newRow("unread at a hang-up") << "0-6 6-9" << "0 1 2 3 6 7 8" << 7 << 0 << 2 << 0 << 0 << 0 << false;
    // Frame 2 is missing, yet 5 records were taken and 5 received: no delivery was lost, only a
    // frame without one of its own.
    QTest::newRow("two frames in one delivery") << "0-6" << "0 1 3 4 5" << 5 << 0 << 0 << 0 << 1 << 0 << false;
    // The script is that of the row above, but with 6 taken against 5 received one delivery has no
    // explanation. The count of records alone tells the two cases apart.
    QTest::newRow("a delivery lost with both links up") << "0-6" << "0 1 3 4 5" << 6 << 0 << 0 << 0 << 1 << 1 << false;
    // 6 taken less 4 received leaves 2, which the full queue explains. The frames still count
    // under by_threshold_rule, as there is no hang-up or drop to put them under.
    QTest::newRow("given way for a full queue") << "0-6" << "0 1 4 5" << 6 << 2 << 0 << 0 << 2 << 0 << false;
    // Four frames, one noise record and one answer make the 6 taken.
    QTest::newRow("noise and answers are records too") << "0-4" << "0 x 1 a 2 3" << 6 << 0 << 0 << 0 << 0 << 0 << false;
    QTest::newRow("a drop with nothing in flight") << "0-4" << "0 1 | 2 3" << 4 << 0 << 0 << 0 << 0 << 0 << false;
    // Frame 2 is missing right at the drop, but 5 taken and 5 received leave nothing that could
    // have been in flight, so the drop is not charged with it.
    QTest::newRow("two frames in one delivery beside a drop") << "0-6" << "0 1 | 3 4 5" << 5 << 0 << 0 << 0 << 1 << 0
                                                              << false;
    // Until a numbered frame comes after it, a drop may yet have taken the
    // last frames: the UART is not hung up meanwhile.
    QTest::newRow("a drop not yet settled") << "0-4" << "0 1 2 3 | a" << 5 << 0 << 0 << 0 << 0 << 0 << true;
}

void Tst_Soak_Accounting::status_frames()
{
    QFETCH(QString, runs);
    QFETCH(QString, received);
    QFETCH(int, taken);
    QFETCH(int, queue_full);
    Record_Account account;
    receive(account, received);
    const Status_Account status = account.account(runs_of(runs), taken, queue_full);
    // QTEST looks up a column by its type as well as its name, so the figures are cast to the
    // columns' int.
    QTEST(int(status.at_hang_ups), "at_hang_ups");
    QTEST(int(status.at_pc_drops), "at_pc_drops");
    QTEST(int(status.by_threshold_rule), "by_threshold_rule");
    // The three causes must share out the missing frames with no remainder. lost_beyond stays out
    // of the sum because it counts records: in the row of the lost delivery, missing and
    // lost_beyond are both 1.
    QCOMPARE(status.missing, status.at_hang_ups + status.at_pc_drops + status.by_threshold_rule);
    QTEST(int(status.lost_beyond), "lost_beyond");
    QTEST(account.drop_unsettled(), "unsettled");
}

// Rows with whole false leave the name empty, which tells metrics_text to check that nothing was
// kept instead of looking up a value.
void Tst_Soak_Accounting::metrics_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("label_value");
    QTest::addColumn<double>("value");

    // Two samples share one name and differ only in their label, so a lookup that ignored labels
    // could return 7 where 2 is wanted.
    const QByteArray family = "# HELP pellucam_records_dropped_total Records dropped, by cause.\n"
                              "# TYPE pellucam_records_dropped_total counter\n"
                              "pellucam_records_dropped_total{cause=\"queue_full\"} 7\n"
                              "pellucam_records_dropped_total{cause=\"cut_off\"} 2\n";
    QTest::newRow("a sample with its description") << QByteArray("# HELP a_total A.\n# TYPE a_total counter\na_total 914398\n")
                                                   << true << QByteArray("a_total") << QByteArray() << QByteArray() << 914398.0;
    QTest::newRow("one of a family, by its label") << family << true << QByteArray("pellucam_records_dropped_total")
                                                   << QByteArray("cause") << QByteArray("cut_off") << 2.0;
    // In the text itself the quotes and the backslash are each escaped with a backslash; the
    // lookup uses the plain value, so parsing has to undo the escapes.
    QTest::newRow("a label value with escapes") << QByteArray("info{version=\"1.0 \\\"x\\\" \\\\\"} 1\n") << true
                                                << QByteArray("info") << QByteArray("version")
                                                << QByteArray("1.0 \"x\" \\") << 1.0;
    QTest::newRow("a time stamp behind the value") << QByteArray("b 3.5 1700000000000\n") << true << QByteArray("b")
                                                   << QByteArray() << QByteArray() << 3.5;
    // Taking off 3 characters removes the space, the 2 and the line end, so the last line keeps
    // its name and label but has no value.
    QTest::newRow("a file cut short") << family.left(family.size() - 3) << false << QByteArray() << QByteArray()
                                      << QByteArray() << 0.0;
    // The first line is valid, but one bad line must discard the whole text, that sample included.
    QTest::newRow("a line that is no sample") << QByteArray("a_total 1\nnot a sample\n") << false << QByteArray()
                                              << QByteArray() << QByteArray() << 0.0;
    QTest::newRow("a label left open") << QByteArray("a{cause=\"x} 1\n") << false << QByteArray() << QByteArray()
                                       << QByteArray() << 0.0;
    // An empty text is whole but holds no samples; the -1 is what the test puts in place of a
    // value not found.
    QTest::newRow("empty") << QByteArray() << true << QByteArray("a_total") << QByteArray() << QByteArray() << -1.0;
}

void Tst_Soak_Accounting::metrics_text()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, label_value);
    QFETCH(double, value);
    Metrics_Text metrics;
    QTEST(metrics.parse(text), "whole");
    if (name.isEmpty()) {
        QCOMPARE(metrics.size(), size_t(0));
        return;
    }
    Metrics_Text::Labels labels;
    // Without a label the list stays empty, which asks for the sample that has none.
    if (!label.isEmpty())
        labels.emplace_back(label, label_value);
    const std::optional<double> found = metrics.value(name, labels);
    QCOMPARE(found.value_or(-1), value);
}

// The names come from the daemon's own table, labels and all.
void Tst_Soak_Accounting::daemon_counts_by_the_counters_table()
{
    Metrics_Text metrics;
    QVERIFY(metrics.parse("pellucam_status_frames_total 914398\n"
                          "pellucam_records_dropped_total{cause=\"queue_full\"} 3\n"
                          "pellucam_records_dropped_total{cause=\"cut_off\"} 5\n"
                          "pellucam_pc_link_up 0\n"));
    QCOMPARE(daemon_count(metrics, Counter::status_frames), qint64(914398));
    QCOMPARE(daemon_count(metrics, Counter::dropped_queue_full), qint64(3));
    // The counter's name and the label differ here: dropped_partial has to find the sample whose
    // cause is cut_off.
    QCOMPARE(daemon_count(metrics, Counter::dropped_partial), qint64(5));
    // A counter absent from the text gives -1, the mark that Daemon_Counts::complete looks for,
    // and not a zero that would pass as a real count.
    QCOMPARE(daemon_count(metrics, Counter::merged_deliveries), qint64(-1));
}

void Tst_Soak_Accounting::simulator_stats()
{
    const Simulator_Stats stats = parse_simulator_stats("frames_written 8055\nnext_number 8061\n");
    QCOMPARE(stats.frames_written, qint64(8055));
    QCOMPARE(stats.next_number, qint64(8061));
    // A key with no value behind it leaves the field at -1.
    QCOMPARE(parse_simulator_stats("frames_written\n").frames_written, qint64(-1));
}

void Tst_Soak_Accounting::noise_window_data()
{
    QTest::addColumn<qint64>("at_ms");
    QTest::addColumn<bool>("in_noise");
    // Spells every 66 s from the simulator's start at 1000 ms, a second long.
    QTest::newRow("long before") << qint64(30000) << false;
    // The first spell runs from 1000 + 66000 = 67000 ms to 68000 ms, so this is half a second
    // ahead of it.
    QTest::newRow("the second before: its timer fires on the second") << qint64(66500) << true;
    QTest::newRow("within") << qint64(67500) << true;
    // Half a second past the spell's end still counts, while the 2 s of the next row do not.
    QTest::newRow("its records on their way") << qint64(68500) << true;
    QTest::newRow("after") << qint64(70000) << false;
    // The second spell is due at 1000 + 2 * 66000 = 133000 ms, half a second later than this.
    QTest::newRow("the next spell, early") << qint64(132500) << true;
}

void Tst_Soak_Accounting::noise_window()
{
    QFETCH(qint64, at_ms);
    // Ten minutes give a scale of 1, so the intervals are the unscaled ones that the rows are
    // worked out from.
    Fault_Timeline timeline{Fault_Pace(10)};
    timeline.uart_up(1000);
    QTEST(timeline.in_noise(at_ms), "in_noise");
}

// The records that no count can find once a drop takes them in flight: the
// answer to a command sent a moment before, noise, the rest of a stream.
void Tst_Soak_Accounting::drop_waits_data()
{
    QTest::addColumn<qint64>("command_ms");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<qint64>("burst_ms");
    QTest::addColumn<qint64>("unnumbered_ms");
    QTest::addColumn<qint64>("read_again_ms");
    QTest::addColumn<qint64>("now_ms");
    QTest::addColumn<QString>("waits_for");

    // Marks an event that did not happen in the row; drop_waits skips the call for it. An empty
    // waits_for means the drop may go ahead.
    const qint64 none = -1;
    QTest::newRow("nothing on its way") << none << false << none << none << none << qint64(30000) << QString();
    QTest::newRow("a command sent just before") << qint64(29990) << false << none << none << none << qint64(30000)
                                                << "an answer due";
    // The answer came in 995 ms before the drop, long enough ago that it no longer counts as a
    // record just arriving; 200 ms, further down, is too recent.
    QTest::newRow("a command answered") << qint64(29000) << true << none << qint64(29005) << none << qint64(30000)
                                        << QString();
    // After 1200 ms without an answer the command no longer holds the drop up, or one lost answer
    // would block it for good.
    QTest::newRow("an answer that never came") << qint64(28800) << false << none << none << none << qint64(30000)
                                               << QString();
    // The UART is up from 0 here, so the first spell is due at 66000 ms, 500 ms after this.
    QTest::newRow("the second before a spell of noise") << none << false << none << none << none << qint64(65500)
                                                        << "noise on the line";
    // The burst is 5 s old and still holds the drop up, far longer than a single command does.
    QTest::newRow("a burst of commands answered") << none << false << qint64(25000) << none << none << qint64(30000)
                                                  << "the answers to a burst of commands";
    QTest::newRow("a record without a number just now") << none << false << none << qint64(29800) << none
                                                        << qint64(30000) << "records without a number coming in";
    QTest::newRow("the PC reading again after a silence") << none << false << none << none << qint64(28000)
                                                          << qint64(30000) << "the PC catching up after its silence";
    // This command went out 500 ms after the PC began to read again, so its answer shows that the
    // PC has caught up.
    QTest::newRow("an answer to a command sent after it") << qint64(28500) << true << none << qint64(28505)
                                                          << qint64(28000) << qint64(30000) << QString();
    // This command went out 500 ms before the PC read again. Its answer may come from the backlog,
    // so it does not show that the PC has caught up.
    QTest::newRow("an answer to a command sent before it") << qint64(27500) << true << none << qint64(27505)
                                                           << qint64(28000) << qint64(30000)
                                                           << "the PC catching up after its silence";
    // After 12 s the wait ends even with no answer to show it.
    QTest::newRow("long after a silence, no answer telling") << none << false << none << none << qint64(18000)
                                                             << qint64(30000) << QString();
}

void Tst_Soak_Accounting::drop_waits()
{
    QFETCH(qint64, command_ms);
    QFETCH(bool, answered);
    QFETCH(qint64, burst_ms);
    QFETCH(qint64, unnumbered_ms);
    QFETCH(qint64, read_again_ms);
    QFETCH(qint64, now_ms);
    Fault_Timeline timeline{Fault_Pace(10)};
    Command_Ledger commands;
    // Starting at 0 puts the first spell of noise at 66000 ms, well clear of the rows that ask at
    // 30000 ms.
    timeline.uart_up(0);
    if (command_ms >= 0) {
        // The answer repeats the command's target temperature, and take_answer has to accept it;
        // otherwise a row meant as answered would test an open command.
        const Message command = commands.next(command_ms);
        if (answered) {
            Message answer;
            answer.type = set_point_status;
            answer.target_regulated_temperature = command.target_regulated_temperature;
            QVERIFY(commands.take_answer(answer));
        }
    }
    if (burst_ms >= 0) {
        // The ledger and the timeline each keep their own note of a burst, so both are told, with
        // the same time.
        commands.burst(10, burst_ms);
        timeline.command_burst(burst_ms);
    }
    if (unnumbered_ms >= 0)
        timeline.unnumbered_record(unnumbered_ms);
    if (read_again_ms >= 0)
        timeline.pc_reads_again(read_again_ms);
    QTEST(why_a_drop_waits(timeline, commands, now_ms), "waits_for");
}

void Tst_Soak_Accounting::usage_over_the_halves()
{
    Usage_Sampler usage;
    // One sample a second: memory stays at 20 MB for 50 s and then rises by 0.01 MB a second, to
    // 20.49 at the last sample; descriptors reach 17 once, at 10 s; CPU time grows by 0.01 s a
    // second.
    for (int s = 0; s < 100; ++s)
        usage.add({double(s), 20 + (s >= 50 ? 0.01 * (s - 50) : 0.0), 14 + (s == 10 ? 3 : 0), 3, s * 0.01});
    // The halves split at 50 s, and the sample taken at exactly 50 s belongs to the second.
    const Usage_Sampler::Summary summary = usage.summary(100);
    QCOMPARE(summary.rss_mb.start, 20.0);
    QCOMPARE(summary.rss_mb.peak_first_half, 20.0);
    QVERIFY(std::abs(summary.rss_mb.peak_second_half - 20.49) < 1e-9);
    // 0.01 MB a second over 3600 s is 36 MB an hour. The tolerance allows for rounding, as 0.01
    // has no exact binary form.
    QVERIFY(std::abs(summary.rss_slope_mb_per_hour - 36) < 1e-6);
    QCOMPARE(summary.descriptors.peak, 17.0);
    // The brief 17 lies in the first half, so it must not show in the second.
    QCOMPARE(summary.descriptors.peak_second_half, 14.0);
    // 0.99 s of CPU time over the 99 s between the first and last samples is 1 %.
    QVERIFY(std::abs(summary.cpu_percent - 1) < 1e-9);
}

// No window is needed, so the tests also run on a machine without a display.
QTEST_GUILESS_MAIN(Tst_Soak_Accounting)
#include "tst_soak_accounting.moc"
