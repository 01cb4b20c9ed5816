/*
 * Runs the soak on one event loop and turns what its parts saw into figures and an exit status.
 * run() makes the reference pictures, listens, and starts the clock, the script and the daemon;
 * from then on timers and the PC's signals drive the work. A record is offered to the picture
 * ledger or the commands by its type, and to the account of UART records unless it was a picture's
 * reply. The end goes in steps, script, simulator, daemon, and the figures are worked out after
 * the loop has quit, because they read files the two processes leave behind.
 */
#include "soak.h"

#include "1_ground/log_limiter.h"
#include "3_uart_link/frame_codec.h"
#include "metrics_text.h"
#include "standins.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// The stand-in takes the real tool's time, its start about a second a
// picture, well within the time between requests.
constexpr double standin_time = 1;
// The daemon's last records get this long to come in once it is told to
// stop, and it this long to exit: it sends for a second at most.
constexpr int last_records_ms = 10000;
constexpr int daemon_exit_ms = 20000;
// At the end, the daemon gets this long to be connected again after a drop.
constexpr int reconnect_at_end_ms = 10000;
constexpr int reconnect_check_ms = 100;
// No frame carries a number this far beyond where its run started: the line
// carries about two frames a millisecond.
constexpr qint64 numbers_per_ms_at_most = 3;

const QString metrics_file_name = QStringLiteral("pellucam.prom");
const QString log_file_name = QStringLiteral("pellucam.log");

QStringList simulator_options(const Fault_Pace &pace)
{
    // The pace counts noise in milliseconds and these options take seconds; dividing by 1000.0
    // keeps the fraction, so 1500 becomes 1.5.
    return {"--rate", QString::number(pace::status_rate_hz), "--burst-every", QString::number(pace::burst_every_s),
            "--noise-every", QString::number(pace.scaled(pace::noise_every_ms) / 1000.0), "--noise-for",
            QString::number(pace::noise_for_ms / 1000.0)};
}

Daemon_Counts daemon_counts(const Metrics_Text &metrics)
{
    Daemon_Counts counts;
    counts.status_frames = daemon_count(metrics, Counter::status_frames);
    counts.merged_deliveries = daemon_count(metrics, Counter::merged_deliveries);
    counts.pc_connections = daemon_count(metrics, Counter::pc_connections);
    counts.uart_openings = daemon_count(metrics, Counter::uart_openings);
    counts.dropped_queue_full = daemon_count(metrics, Counter::dropped_queue_full);
    counts.dropped_commands_full = daemon_count(metrics, Counter::dropped_commands_full);
    return counts;
}

} // namespace

// Members are initialised in the order of their declaration, not of this list: pace and work must
// be declared ahead of uart, which uses both while it is built.
Soak::Soak(int minutes)
    : duration_ms(qint64(minutes) * 60000)
    , pace(minutes)
    , work(QDir::tempPath() + QStringLiteral("/pellucam-soak-XXXXXX"))
    , uart(work.path(), simulator_options(pace))
    , script(pace, {pc, uart, commands, pictures, records, timeline, clock})
{
    connect(&pc, &Scripted_Pc::record_received, this, &Soak::take);
    connect(&pc, &Scripted_Pc::malformed_received, this, [this] { records.malformed(); });
    // The slot runs at once, within drop(), so the gap is open before the socket starts to close
    // and starts at the last frame received until then.
    connect(&pc, &Scripted_Pc::dropping, this, [this] { records.pc_dropped(); });
}

QString Soak::work_file(const QString &name) const
{
    return QDir(work.path()).filePath(name);
}

int Soak::run()
{
    // With PELLUCAM_SOAK_KEEP set to anything but an empty value the folder stays after a pass
    // too; after a failed verdict it stays in any case.
    work.setAutoRemove(qEnvironmentVariableIsEmpty("PELLUCAM_SOAK_KEEP"));
    if (!pictures.make_expected(work.path())) {
        std::fprintf(stderr, "pellucam-soak: the stand-in capture tool made no pictures\n");
        return 1;
    }
    // Must come before start_daemon(): port 0 lets the system choose, and the daemon is given the
    // port that was chosen.
    if (!pc.listen()) {
        std::fprintf(stderr, "pellucam-soak: cannot listen on loopback\n");
        return 1;
    }
    clock.start();
    script.start();
    start_daemon();
    // Sampled once the daemon is up and connected.
    QTimer::singleShot(pace::sample_from_ms, this, [this] {
        auto *sampler = new QTimer(this);
        connect(sampler, &QTimer::timeout, this, &Soak::sample);
        sampler->start(pace::sample_every_ms);
    });
    QTimer::singleShot(int(duration_ms), this, &Soak::finish);
    // Returns when stop_daemon_once_connected() quits the loop, with the simulator and the daemon
    // both ended.
    QCoreApplication::exec();
    const Soak_Figures result = figures();
    print_table(result);
    const QStringList failures = soak_failures(result);
    std::printf("%s\n", failures.isEmpty() ? "PASSED" : qPrintable(QStringLiteral("FAILED: ") + failures.join(QStringLiteral("; "))));
    if (!failures.isEmpty()) {
        work.setAutoRemove(false);
        std::printf("The daemon's log and metrics and the simulator's counts are kept in %s.\n", qPrintable(work.path()));
    }
    std::fflush(stdout);
    return failures.isEmpty() ? 0 : 1;
}

void Soak::start_daemon()
{
    daemon.start({QStringLiteral(PELLUCAM_BINARY),
                  {"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()), "--serial-device",
                   uart.uart_path(), "--capture-timeout", QString::number(pace::capture_timeout_s), "--metrics-file",
                   work_file(metrics_file_name)},
                  {QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                   QStringLiteral("PELLUCAM_CAMERA=") + QLatin1String(soak_camera), standin_time_scale(standin_time),
                   QStringLiteral("PELLUCAM_RASPIYUV_FAIL_MODE=%1").arg(failing_mode),
                   QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=%1").arg(hanging_mode),
                   QStringLiteral("QT_LOGGING_RULES=*.debug=false"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                   QStringLiteral("XDG_RUNTIME_DIR=") + work.path()},
                  work.path(),
                  work_file(log_file_name)});
}

void Soak::take(const Message &record)
{
    // A record of the reply's type without a number is refused by the ledger and goes on to the
    // account below, which counts it as noise.
    if (record.type == picture_reply_type && pictures.take_reply(record))
        return;
    // Answers came over the UART too, so they do not return here: left out of the account, they
    // would look like records the daemon took and lost.
    if (record.type == set_point_status || record.type == raw_bytes_status)
        commands.take_answer(record);
    const qint64 now = clock.elapsed();
    // The bound is generous, as it adds the time since the soak began to the number the present
    // run started from: 60000 ms into the soak, with a run started at 1000, it is 181000. A number
    // at or above it is not believed.
    if (!records.take(record, timeline.in_noise(now), uart.next_number() + now * numbers_per_ms_at_most))
        timeline.unnumbered_record(now);
}

void Soak::sample()
{
    usage.sample(daemon.pid(), clock.elapsed() / 1000.0);
}

void Soak::finish()
{
    // The script ends first and the rest waits for the settling time, so that answers and pictures
    // still under way can arrive before anything is stopped.
    script.finish();
    QTimer::singleShot(pace::settle_ms, this, &Soak::stop);
}

// The simulator first, so that nothing more comes from the UART; then the
// daemon, once it is connected again if a drop was under way, so that what
// it still holds has somewhere to go.
void Soak::stop()
{
    // The soak may end while the UART is hung up. Stopping the same run twice would read its
    // statistics again and add its written frames a second time.
    if (uart.up()) {
        uart.stop();
        timeline.uart_down(clock.elapsed());
    }
    // 10000 ms in steps of 100 ms makes 100 checks.
    stop_daemon_once_connected(reconnect_at_end_ms / reconnect_check_ms);
}

void Soak::stop_daemon_once_connected(int checks_left)
{
    if (!pc.connected() && checks_left > 0) {
        // Waits by timer and not in a loop, because the daemon's new connection is accepted by the
        // event loop. When the checks run out, the stop goes ahead without a connection.
        QTimer::singleShot(reconnect_check_ms, this, [this, checks_left] { stop_daemon_once_connected(checks_left - 1); });
        return;
    }
    // Its last records are read until it closes the connection.
    daemon.send_signal(SIGTERM);
    // Comes before the wait for the exit, since the daemon needs someone reading to get rid of
    // what it holds. It also ends a silence that was still on.
    pc.read_until_closed(last_records_ms);
    stopped_cleanly = daemon.wait_for_exit(daemon_exit_ms) && daemon.exited_normally() && daemon.exit_code() == 0;
    // Reached after a clean exit as well; the verdict is already taken by then, so ending the
    // process by force cannot turn a failure into a pass.
    daemon.kill();
    QCoreApplication::quit();
}

Soak_Figures Soak::figures()
{
    Soak_Figures f;
    f.minutes = duration_ms / 60000;
    f.frames_written = uart.frames_written();
    f.frames_received = records.received_frames();
    Metrics_Text metrics;
    // If the file cannot be read, the daemon's counts stay as they were constructed, and the
    // account below works from those.
    if (read_metrics_file(work_file(metrics_file_name), &metrics, &f.counts_error))
        f.daemon = daemon_counts(metrics);
    f.status = records.account(uart.runs(), f.daemon.status_frames, f.daemon.dropped_queue_full);
    f.uart_records = records.records();
    f.duplicates = records.duplicates();
    f.malformed = records.malformed_count();
    f.unaccounted_runs = uart.unaccounted_runs();
    // The tally needs the whole timeline, as a fault that comes after a command may also explain
    // why it went unanswered.
    f.commands = commands.tally(timeline, duration_ms);
    f.command_bursts = timeline.command_bursts();
    f.command_burst_size = pace::command_burst_size;
    const QString log = file_text(work_file(log_file_name));
    f.noise_spells = timeline.noise_spells(duration_ms);
    f.noise_records = records.noise();
    // These phrases must match the daemon's log word for word: if its wording changes, the counts
    // fall to 0.
    f.noise_lines = log.count(QStringLiteral("nic prijato: typ"));
    // The allowance grows with the run: the limiter's lines per phrase for each of its intervals
    // in the run, and for three intervals more.
    f.noise_lines_allowed = log_lines_per_phrase * (duration_ms / log_limit_interval_ms + 3);
    f.noise_summaries = log.count(QStringLiteral("vynechano opakovani: \"nic prijato\""));
    f.pictures = pictures.tally();
    f.pc_connections = pc.connections();
    f.uart_hang_ups = script.uart_hang_ups();
    f.usage = usage.summary(duration_ms / 1000.0);
    f.stopped_cleanly = stopped_cleanly;
    f.exit = daemon.exited_normally() ? QStringLiteral("status %1").arg(daemon.exit_code()) : QStringLiteral("not clean");
    return f;
}
