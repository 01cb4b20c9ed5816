// pellucam-soak: the built daemon for N minutes on loopback, against the
// microcontroller simulator and a scripted control PC that does what the
// field does to it: status frames at a steady rate and in bursts at the
// line's full rate, commands and their answers, pictures every few seconds
// (large ones among them, and some the capture tool fails or hangs on), the
// PC's connection dropped and restored (in mid-record, while a picture goes
// out), the UART hung up and brought back, the PC not reading for a while,
// bursts of thousands of commands at once, and spells of noise on the line. It samples the daemon's memory, descriptors, threads and CPU every
// second, prints a table, and fails when anything is lost that the design
// keeps, when a picture comes back with wrong bytes, or when the daemon grows
// over the second half beyond the margins below.

#include "2_record/record_stream.h"
#include "3_capture/legacy_tool.h"
#include "child_process.h"
#include "fake_pc.h"
#include "picture_request.h"
#include "process_usage.h"
#include "standins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// Growth over the second half that still counts as none.
constexpr double rss_margin_mb = 8;
constexpr int descriptor_margin = 2;
constexpr int thread_margin = 1;

// The script's pace. The faults come at these intervals in a run of ten
// minutes or more, and closer together (down to a quarter) in a shorter one,
// so that a one-minute run still meets each of them.
constexpr int status_rate_hz = 50;
constexpr int burst_every_s = 20;
constexpr int burst_for_ms = 1000;
constexpr int command_every_ms = 2000;
constexpr int picture_every_ms = 3000;
constexpr int pc_drop_every_ms = 60000;
constexpr int uart_hang_up_every_ms = 90000;
constexpr int uart_away_ms = 3000;
constexpr int pc_silence_every_ms = 150000;
constexpr int pc_silence_ms = 10000;
constexpr int command_burst_every_ms = 120000;
constexpr int command_burst_size = 5000;
// The microcontroller's answers to a burst take this long to come back.
constexpr int command_burst_answers_ms = 10000;
constexpr int noise_every_ms = 66000;
constexpr int noise_for_ms = 1000;
// Records the daemon relays from a spell of noise reach the PC within this
// long of its end.
constexpr int noise_relay_ms = 1000;
// A command this close to a drop, or to the end, may go unanswered.
constexpr int answer_window_ms = 3000;
// A picture at least this large is the one a drop waits for, to close in its middle.
constexpr qint64 large_picture_bytes = 10 * 1024 * 1024;
// A drop or a silence due while the other is under way is tried again this often.
constexpr int fault_retry_ms = 1000;
// The daemon's own allowance, as shipped: a full-frame picture written on a
// loaded machine of two cores keeps well within it (2 s did not), and a tool
// that hangs still meets its limit.
constexpr int capture_timeout_s = default_capture_allowance_ms / 1000;
// The stand-in takes the real tool's time, its start about a second a
// picture, well within the time between requests.
constexpr double standin_time = 1;
// The camera the stand-in plays; its pictures are compared pixel for pixel,
// the padding being whatever the tool's buffer held.
constexpr char camera[] = "imx219";
// Replies still on their way get this long at the end: a tool that hangs
// just before it, ended at its limit, and the pictures asked for meanwhile.
constexpr int settle_ms = capture_timeout_s * 1000 + 15000;

// Sensor modes the stand-in serves as asked, and those it is told to fail or hang on.
constexpr int small_mode = 7, large_mode = 2, failing_mode = 5, hanging_mode = 6;

struct Sample
{
    double seconds;
    double rss_mb;
    int descriptors;
    int threads;
    double cpu_seconds;
};

struct Picture_Asked
{
    int mode;
    QByteArray payload;
    bool cut_by_drop = false;
    bool answered = false;
};

struct Command_Sent
{
    quint8 answer_type;
    float setpoint;
    QByteArray raw;
    qint64 sent_ms;
    bool answered = false;
};

QString text(double value, int decimals = 1)
{
    return QString::number(value, 'f', decimals);
}

class Soak : public QObject
{
public:
    explicit Soak(int minutes)
        : duration_ms(qint64(minutes) * 60000)
        , fault_scale(qBound(0.25, minutes / 10.0, 1.0))
    {
    }

    int run()
    {
        work.setAutoRemove(qEnvironmentVariableIsEmpty("PELLUCAM_SOAK_KEEP"));
        if (!prepare_expected_pictures())
            return fail_at_start("the stand-in capture tool made no pictures");
        if (!server.listen(QHostAddress::LocalHost, 0))
            return fail_at_start("cannot listen on loopback");
        connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
        start_simulator();
        start_daemon();
        clock.start();
        schedule();
        QTimer done;
        done.setSingleShot(true);
        connect(&done, &QTimer::timeout, this, [this] { finish(); });
        done.start(int(duration_ms));
        QCoreApplication::exec();
        const int verdict = report();
        if (verdict != 0) {
            work.setAutoRemove(false);
            std::printf("The daemon's log and the simulator's counts are kept in %s.\n", qPrintable(work.path()));
        }
        return verdict;
    }

private:
    // --- the parties --------------------------------------------------------

    bool prepare_expected_pictures()
    {
        for (int mode : {small_mode, large_mode}) {
            const QByteArray command = "cd '" + work.path().toLocal8Bit() + "' && PATH='" STANDIN_DIR "':\"$PATH\" "
                                       + "PELLUCAM_CAMERA=" + camera + " " + quick_standins().toLatin1() + " "
                                       + capture_command(request(mode, 0)).toLatin1();
            if (std::system(command.constData()) != 0)
                return false;
            QFile file(work.filePath(QStringLiteral("output.rgb")));
            file.open(QIODevice::ReadOnly);
            expected_picture[mode] = file.readAll();
            file.remove();
        }
        return true;
    }

    Message request(int mode, quint32 id) const
    {
        return Picture_Request().mode(quint8(mode)).white_balance(384, 300).gains(1, 1).shutter_us(id);
    }

    void start_simulator()
    {
        const QString stats = work.filePath(QStringLiteral("simulator-%1.stats").arg(simulator_runs++));
        simulator_stats.push_back(stats);
        simulator = std::make_unique<Child_Process>();
        simulator->start({QStringLiteral(UC_SIM_BINARY),
                          {"--link", uart_path(), "--rate", QString::number(status_rate_hz), "--number-frames",
                           QString::number(next_frame_number), "--burst-every", QString::number(burst_every_s),
                           "--noise-every", QString::number(scaled(noise_every_ms) / 1000.0), "--noise-for",
                           QString::number(noise_for_ms / 1000.0), "--stats", stats},
                          {},
                          work.path(),
                          work.filePath(QStringLiteral("simulator.out"))});
        uart_up_since_ms = clock.isValid() ? clock.elapsed() : 0;
        if (uart_down_at_ms > 0)
            uart_outages.push_back({uart_down_at_ms, uart_up_since_ms});
        simulator_starts.push_back(uart_up_since_ms);
        uart_up = true;
    }

    void stop_simulator()
    {
        simulator->send_signal(SIGTERM);
        simulator->wait_for_exit(10000);
        simulator->kill();
        QFile stats(simulator_stats.back());
        stats.open(QIODevice::ReadOnly);
        const QString content = QString::fromLatin1(stats.readAll());
        const auto field = [&](const char *name) {
            return QRegularExpression(QStringLiteral("%1 (\\d+)").arg(QLatin1String(name))).match(content).captured(1).toLongLong();
        };
        const qint64 written = field("frames_written");
        runs.push_back({next_frame_number, field("next_number")});
        frames_written += written;
        next_frame_number = field("next_number");
        uart_up = false;
        uart_down_at_ms = clock.elapsed();
    }

    QString uart_path() const { return work.filePath(QStringLiteral("uart")); }

    void start_daemon()
    {
        daemon.start({QStringLiteral(PELLUCAM_BINARY),
                      {"--pc-address", "127.0.0.1", "--pc-port", QString::number(server.serverPort()),
                       "--serial-device", uart_path(), "--capture-timeout", QString::number(capture_timeout_s)},
                      {QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                       QStringLiteral("PELLUCAM_CAMERA=") + QLatin1String(camera), standin_time_scale(standin_time),
                       QStringLiteral("PELLUCAM_RASPIYUV_FAIL_MODE=%1").arg(failing_mode),
                       QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=%1").arg(hanging_mode),
                       QStringLiteral("QT_LOGGING_RULES=*.debug=false"), QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                       QStringLiteral("XDG_RUNTIME_DIR=") + work.path()},
                      work.path(),
                      work.filePath(QStringLiteral("pellucam.log"))});
    }

    // --- the script ---------------------------------------------------------

    void every(int ms, std::function<void()> what)
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, std::move(what));
        timer->start(ms);
    }

    void schedule()
    {
        // Sampled once the daemon is up and connected.
        QTimer::singleShot(2000, this, [this] { every(1000, [this] { sample(); }); });
        every(command_every_ms, [this] { send_command(); });
        every(picture_every_ms, [this] { ask_for_picture(); });
        every(scaled(pc_drop_every_ms), [this] { drop_pc(); });
        every(scaled(uart_hang_up_every_ms), [this] { hang_up_uart(); });
        every(scaled(pc_silence_every_ms), [this] { stop_reading(); });
        every(scaled(command_burst_every_ms), [this] { send_command_burst(); });
    }

    int scaled(int ms) const { return int(ms * fault_scale); }

    // PELLUCAM_SOAK_TRACE set: what the script does, when, on standard error.
    void trace(const QString &event) const
    {
        if (!qEnvironmentVariableIsEmpty("PELLUCAM_SOAK_TRACE"))
            std::fprintf(stderr, "%8.3f %s (status received %zu)\n", clock.elapsed() / 1000.0, qPrintable(event),
                         received.size());
    }

    bool connected() const { return pc && pc->state() == QAbstractSocket::ConnectedState && !dropping; }

    void accept()
    {
        QTcpSocket *next = server.nextPendingConnection();
        if (pc) {
            pc->disconnect(this);
            pc->deleteLater();
        }
        pc = next;
        ++pc_connections;
        trace(QStringLiteral("accepted"));
        incoming.clear();
        dropping = false;
        pc->setReadBufferSize(silent ? 64 * 1024 : 0);
        connect(pc, &QTcpSocket::readyRead, this, [this] { receive(); });
        if (drop_after_reconnect) {
            drop_after_reconnect = false;
            gap_start = last_sequence;
            gap_open = true;
        }
    }

    void send(const Message &record)
    {
        if (connected())
            pc->write(framed(struct_toarray(record)));
    }

    void send_command()
    {
        if (!connected() || finishing)
            return;
        Command_Sent command;
        command.sent_ms = clock.elapsed();
        Message m;
        if (commands.size() % 2 == 0) {
            m.type = 3;
            m.target_regulated_temperature = float(-20 + (commands.size() % 800) * 0.05);
            command.answer_type = 9;
            command.setpoint = m.target_regulated_temperature;
        } else {
            m.type = 8;
            const quint32 n = quint32(commands.size());
            m.data = QByteArray(1, char(n)) + char(n >> 8) + char(n >> 16);
            command.answer_type = 14;
            command.raw = m.data;
        }
        commands.push_back(command);
        send(m);
    }

    // Thousands of set-points at once, far more than the line carries in the
    // daemon's bound: the last of them must reach the microcontroller.
    void send_command_burst()
    {
        if (!connected() || finishing)
            return;
        trace(QStringLiteral("command burst"));
        command_bursts.push_back(clock.elapsed());
        QByteArray burst;
        Message m;
        m.type = 3;
        for (int i = 0; i < command_burst_size; ++i) {
            m.target_regulated_temperature = 30 + float(i) / 1024;
            burst += framed(struct_toarray(m));
        }
        Command_Sent last;
        last.sent_ms = clock.elapsed();
        last.answer_type = 9;
        last.setpoint = m.target_regulated_temperature;
        commands.push_back(last);
        pc->write(burst);
    }

    int next_picture_mode(quint32 id) const
    {
        if (id % 23 == 11)
            return hanging_mode;
        if (id % 13 == 6)
            return failing_mode;
        if (id % 7 == 3)
            return large_mode;
        return small_mode;
    }

    void ask_for_picture(int forced_mode = -1)
    {
        if (!connected() || finishing)
            return;
        const quint32 id = quint32(pictures.size()) + 1;
        Picture_Asked asked;
        asked.mode = forced_mode >= 0 ? forced_mode : next_picture_mode(id);
        asked.payload = QByteArrayLiteral("soak request ") + QByteArray::number(id);
        pictures[id] = asked;
        Message m = request(asked.mode, id);
        m.data = asked.payload;
        send(m);
    }

    // Each minute in turn: a plain close, a close in the middle of a request,
    // a close while a large picture comes in.
    void drop_pc()
    {
        if (!connected() || finishing)
            return;
        // Records that carry no number (answers, noise) are not told apart
        // when a drop takes them in flight: no drop while they stream.
        if (pc_fault_under_way() || in_noise(clock.elapsed()) || burst_answers_streaming()) {
            QTimer::singleShot(fault_retry_ms, this, [this] { drop_pc(); });
            return;
        }
        const int kind = drops++ % 3;
        if (kind == 1) {
            const quint32 id = quint32(pictures.size()) + 1;
            Picture_Asked cut;
            cut.mode = small_mode;
            cut.payload = QByteArrayLiteral("soak request ") + QByteArray::number(id);
            cut.cut_by_drop = true;
            pictures[id] = cut;
            Message m = request(small_mode, id);
            m.data = cut.payload;
            pc->write(framed(struct_toarray(m)).left(40));
            pc->flush();
            close_pc();
        } else if (kind == 2) {
            ask_for_picture(large_mode);
            close_when_a_picture_comes = true;
        } else {
            close_pc();
        }
    }

    // One fault at a time on the PC's side. A PC dropped after it has not read
    // for seconds throws away what waited in its buffers, and no count of
    // records in flight at the drop could tell that from a loss.
    bool pc_fault_under_way() const { return silent || dropping || close_when_a_picture_comes; }

    void close_pc()
    {
        trace(QStringLiteral("closing"));
        dropping = true;
        drop_times.push_back(clock.elapsed());
        drop_after_reconnect = true;
        pc->flush();
        pc->disconnectFromHost();
    }

    void stop_reading()
    {
        if (!pc || finishing)
            return;
        if (pc_fault_under_way()) {
            QTimer::singleShot(fault_retry_ms, this, [this] { stop_reading(); });
            return;
        }
        silent = true;
        trace(QStringLiteral("silent"));
        pc->setReadBufferSize(64 * 1024);
        QTimer::singleShot(scaled(pc_silence_ms), this, [this] {
            silent = false;
            trace(QStringLiteral("reading again"));
            if (pc) {
                pc->setReadBufferSize(0);
                receive();
            }
        });
    }

    void hang_up_uart()
    {
        if (finishing)
            return;
        stop_simulator();
        trace(QStringLiteral("UART hung up"));
        ++uart_hang_ups;
        QTimer::singleShot(uart_away_ms, this, [this] {
            if (!finishing)
                start_simulator();
        });
    }

    // --- what the PC sees ---------------------------------------------------

    void receive()
    {
        if (!pc || silent)
            return;
        incoming.append(pc->readAll());
        if (close_when_a_picture_comes && incoming.buffered() > length_prefix_size && incoming.announced() > large_picture_bytes) {
            close_when_a_picture_comes = false;
            close_pc();
            return;
        }
        QByteArray encoded;
        Record_Stream::Next next;
        while ((next = incoming.take(&encoded)) == Record_Stream::Next::record) {
            Message record;
            if (!decode_complete_record(encoded, &record)) {
                ++malformed;
                continue;
            }
            take(record);
        }
        if (next == Record_Stream::Next::too_large) {
            ++malformed;
            incoming.clear();
        }
    }

    void take(const Message &record)
    {
        switch (record.type) {
        case 2:
            take_picture(record);
            return;
        case 6: {
            const float number = record.temp_tec4;
            const bool numbered = std::isfinite(number) && number >= 0 && number < next_frame_number_bound()
                                  && number == std::floor(number);
            // Noise, or a frame cut into another's delivery, carries no number.
            if (!numbered || (in_noise(clock.elapsed()) && received.count(qint64(number)))) {
                noise_records += in_noise(clock.elapsed()) ? 1 : 0;
                ++uc_records;
                return;
            }
            const qint64 sequence = qint64(number);
            if (!received.insert(sequence).second)
                ++duplicates;
            if (gap_open) {
                gaps.push_back({gap_start, sequence});
                gap_open = false;
            }
            last_sequence = std::max(last_sequence, sequence);
            ++uc_records;
            return;
        }
        case 9:
        case 14:
            take_answer(record);
            ++uc_records;
            return;
        default:
            ++uc_records;
            return;
        }
    }

    // Set-points come round again every 800 commands: an answer belongs to
    // the latest command it matches, not to an old one whose answer was lost.
    void take_answer(const Message &record)
    {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
            Command_Sent &command = *it;
            if (command.answered || command.answer_type != record.type)
                continue;
            if ((record.type == 9 && command.setpoint == record.target_regulated_temperature)
                || (record.type == 14 && command.raw == record.data)) {
                command.answered = true;
                return;
            }
        }
    }

    void take_picture(const Message &record)
    {
        // Noise whose first byte is 2 reaches the PC as a record of type 2
        // too, with none of a request's fields.
        if (record.exposure_time == 0) {
            ++noise_records;
            ++uc_records;
            return;
        }
        auto asked = pictures.find(record.exposure_time);
        if (asked == pictures.end()) {
            ++pictures_unasked;
            return;
        }
        if (asked->second.answered)
            ++duplicates;
        asked->second.answered = true;
        const int mode = asked->second.mode;
        const Camera_Model &frame = *camera_model(camera);
        const bool planned_failure = mode == failing_mode || mode == hanging_mode;
        if (planned_failure && record.data == asked->second.payload)
            ++pictures_failed_as_planned;
        else if (!planned_failure && same_pixels(record.data, expected_picture[mode], frame.width, frame.height))
            ++pictures_whole;
        else if (record.data == asked->second.payload)
            ++pictures_failed_otherwise;
        else
            ++pictures_wrong;
    }

    // --- the daemon's side --------------------------------------------------

    void sample()
    {
        if (pc)
            trace(QStringLiteral("state %1, buffered %2, announced %5, available %3, read buffer %4")
                      .arg(pc->state()).arg(incoming.buffered()).arg(pc->bytesAvailable()).arg(pc->readBufferSize())
                      .arg(incoming.announced()));
        const qint64 pid = daemon.pid();
        const double rss = process_resident_bytes(pid) / 1048576.0;
        if (rss < 0)
            return;
        samples.push_back({clock.elapsed() / 1000.0, rss, process_open_descriptors(pid), process_thread_count(pid),
                           process_cpu_seconds(pid)});
    }

    void finish()
    {
        finishing = true;
        silent = false;
        if (pc)
            pc->setReadBufferSize(0);
        // Replies and records still on their way get a while to arrive.
        QTimer::singleShot(settle_ms, this, [this] {
            receive();
            if (uart_up)
                stop_simulator();
            daemon.send_signal(SIGUSR1);
            QTimer::singleShot(1000, this, [this] {
                daemon.send_signal(SIGTERM);
                daemon.wait_for_exit(20000);
                QCoreApplication::quit();
            });
        });
    }

    // --- the verdict --------------------------------------------------------

    struct Health
    {
        qint64 frames = -1, merged = -1, pc = -1, uart = -1, taken = -1, failed = -1, queue_full = -1, commands_full = -1;
    };

    Health daemon_health() const
    {
        const QString log = file_text(work.filePath(QStringLiteral("pellucam.log")));
        const int at = log.lastIndexOf(QStringLiteral("stav: "));
        Health health;
        if (at < 0)
            return health;
        const QString line = log.mid(at, log.indexOf(QLatin1Char('\n'), at) - at);
        const auto number = [&](const QString &pattern) {
            return QRegularExpression(pattern).match(line).captured(1).toLongLong();
        };
        health.frames = number(QStringLiteral("ze uC (\\d+) zprav"));
        health.merged = number(QStringLiteral("jedne dodavce: (\\d+)"));
        health.pc = number(QStringLiteral("pripojeno (\\d+)x"));
        health.uart = number(QStringLiteral("otevren (\\d+)x"));
        health.taken = number(QStringLiteral("vyfoceno (\\d+),"));
        health.failed = number(QStringLiteral("nevyfoceno (\\d+)"));
        health.queue_full = number(QStringLiteral("fronta plna (\\d+)"));
        health.commands_full = number(QStringLiteral("prikazy pres frontu (\\d+)"));
        return health;
    }

    struct Status_Account
    {
        qint64 missing = 0, at_hang_ups = 0, at_pc_drops = 0, by_threshold_rule = 0;
    };

    // Every numbered frame the simulator wrote that never reached the PC, by
    // where it went: still unread when the UART hung up, in flight when the
    // PC dropped its connection, or taken by the threshold rule into another
    // frame's delivery (two frames in one delivery, or a frame cut off by
    // one, count as one frame).
    Status_Account account_for_status() const
    {
        Status_Account account;
        for (const auto &run : runs) {
            qint64 last_received = -1;
            for (qint64 s = run.first; s < run.second; ++s) {
                if (received.count(s))
                    last_received = s;
            }
            for (qint64 s = run.first; s < run.second; ++s) {
                if (received.count(s))
                    continue;
                ++account.missing;
                const bool at_drop = std::any_of(gaps.begin(), gaps.end(), [s](const std::pair<qint64, qint64> &gap) {
                    return s > gap.first && s < gap.second;
                });
                if (s > last_received)
                    ++account.at_hang_ups;
                else if (at_drop)
                    ++account.at_pc_drops;
                else
                    ++account.by_threshold_rule;
            }
        }
        return account;
    }

    // The daemon writes at most five lines of a phrase in ten seconds.
    qint64 noise_lines_allowed() const { return 5 * (duration_ms / 10000 + 3); }

    int noise_spells() const
    {
        int spells = 0;
        for (size_t i = 0; i < simulator_starts.size(); ++i) {
            const qint64 end = i + 1 < simulator_starts.size() ? simulator_starts[i + 1] : duration_ms;
            spells += int((end - simulator_starts[i]) / scaled(noise_every_ms));
        }
        return spells;
    }

    int report()
    {
        const QString log = file_text(work.filePath(QStringLiteral("pellucam.log")));
        noise_lines = log.count(QStringLiteral("nic prijato: typ"));
        noise_summaries = log.count(QStringLiteral("vynechano opakovani: \"nic prijato\""));
        const Health health = daemon_health();
        const Status_Account status = account_for_status();
        // Every delivery the daemon took from the UART is one record for the
        // PC; only a full queue or a dropped connection may lose one.
        const qint64 lost_beyond = std::max<qint64>(0, health.frames - health.queue_full - uc_records - status.at_pc_drops);
        int answered = 0, unanswered_explained = 0, unanswered = 0;
        for (const Command_Sent &command : commands) {
            if (command.answered) {
                ++answered;
                continue;
            }
            const bool uart_away = was_uart_away(command.sent_ms) || in_a_burst(command.sent_ms)
                                   || in_noise(command.sent_ms) || before_a_command_burst(command.sent_ms);
            const bool near_drop = std::any_of(drop_times.begin(), drop_times.end(),
                                               [&](qint64 at) { return std::abs(at - command.sent_ms) < answer_window_ms; });
            (uart_away || near_drop || command.sent_ms > duration_ms - answer_window_ms ? unanswered_explained : unanswered)++;
        }
        int pictures_cut = 0, pictures_unanswered = 0;
        for (const auto &asked : pictures) {
            if (!asked.second.answered)
                (asked.second.cut_by_drop ? pictures_cut : pictures_unanswered)++;
        }

        const auto half = std::find_if(samples.begin(), samples.end(),
                                       [&](const Sample &s) { return s.seconds >= duration_ms / 2000.0; });
        const auto peak = [](auto begin, auto end, auto field) {
            double best = 0;
            for (auto s = begin; s != end; ++s)
                best = std::max(best, double(field(*s)));
            return best;
        };
        const auto rss = [](const Sample &s) { return s.rss_mb; };
        const auto fds = [](const Sample &s) { return s.descriptors; };
        const auto threads = [](const Sample &s) { return s.threads; };
        const double rss_first = peak(samples.begin(), half, rss), rss_second = peak(half, samples.end(), rss);
        const double fds_first = peak(samples.begin(), half, fds), fds_second = peak(half, samples.end(), fds);
        const double threads_first = peak(samples.begin(), half, threads), threads_second = peak(half, samples.end(), threads);
        const double slope = rss_slope_mb_per_hour(half, samples.end());
        const double cpu = samples.size() > 1 ? 100 * (samples.back().cpu_seconds - samples.front().cpu_seconds)
                                                    / (samples.back().seconds - samples.front().seconds)
                                              : 0;

        std::printf("\nSoak of %lld min: the daemon on loopback against the simulator and a scripted PC\n\n",
                    duration_ms / 60000);
        const auto row = [](const QString &what, const QString &figures) {
            std::printf("| %-34s | %s |\n", qPrintable(what), qPrintable(figures));
        };
        std::printf("| %-34s | %s |\n|%s|%s|\n", "what", "figures", QByteArray(36, '-').constData(), QByteArray(80, '-').constData());
        row(QStringLiteral("status frames"),
            QStringLiteral("%1 written, %2 received; missing %3: %4 unread at UART hang-ups, %5 in flight at PC drops, "
                           "%6 taken by the threshold rule into other deliveries (the daemon saw %7 deliveries longer "
                           "than one frame)")
                .arg(frames_written).arg(received.size()).arg(status.missing).arg(status.at_hang_ups)
                .arg(status.at_pc_drops).arg(status.by_threshold_rule).arg(health.merged));
        row(QStringLiteral("records from the UART"),
            QStringLiteral("%1 taken by the daemon, %2 received by the PC, %3 dropped for a full queue, %4 lost beyond, "
                           "%5 duplicated, %6 malformed")
                .arg(health.frames).arg(uc_records).arg(health.queue_full).arg(lost_beyond).arg(duplicates).arg(malformed));
        row(QStringLiteral("commands"),
            QStringLiteral("%1 sent, %2 answered, %3 unanswered while the UART or the PC was away, %4 unanswered otherwise; "
                           "besides, %5 bursts of %6 (their last one counted above), the daemon dropped %7 in its full buffer")
                .arg(commands.size()).arg(answered).arg(unanswered_explained).arg(unanswered)
                .arg(command_bursts.size()).arg(command_burst_size).arg(health.commands_full));
        row(QStringLiteral("noise on the line"),
            QStringLiteral("%1 spells of %2 s; the PC took %3 records for noise (unnumbered, or with no request's fields); the daemon wrote %4 \"nic prijato\" "
                           "lines (at most %5 allowed) and %6 summaries")
                .arg(noise_spells()).arg(noise_for_ms / 1000.0).arg(noise_records).arg(noise_lines)
                .arg(noise_lines_allowed()).arg(noise_summaries));
        row(QStringLiteral("pictures"),
            QStringLiteral("%1 asked, %2 whole, %3 failed as planned, %4 failed otherwise, %5 wrong bytes, "
                           "%6 requests cut by a drop, %7 unanswered, %8 unasked")
                .arg(pictures.size()).arg(pictures_whole).arg(pictures_failed_as_planned).arg(pictures_failed_otherwise)
                .arg(pictures_wrong).arg(pictures_cut).arg(pictures_unanswered).arg(pictures_unasked));
        row(QStringLiteral("reconnections"),
            QStringLiteral("PC %1 (daemon counted %2), UART hung up %3 times, opened %4 times")
                .arg(pc_connections).arg(health.pc).arg(uart_hang_ups).arg(health.uart));
        row(QStringLiteral("memory, MB (start / peak / end)"),
            QStringLiteral("%1 / %2 / %3; peak over the second half %4 against %5 over the first; slope over the second half %6 MB/h")
                .arg(text(samples.empty() ? 0 : samples.front().rss_mb), text(peak(samples.begin(), samples.end(), rss)),
                     text(samples.empty() ? 0 : samples.back().rss_mb), text(rss_second), text(rss_first), text(slope, 2)));
        row(QStringLiteral("descriptors (start / peak / end)"),
            QStringLiteral("%1 / %2 / %3").arg(samples.empty() ? 0 : samples.front().descriptors)
                .arg(peak(samples.begin(), samples.end(), fds)).arg(samples.empty() ? 0 : samples.back().descriptors));
        row(QStringLiteral("threads (start / peak / end)"),
            QStringLiteral("%1 / %2 / %3").arg(samples.empty() ? 0 : samples.front().threads)
                .arg(peak(samples.begin(), samples.end(), threads)).arg(samples.empty() ? 0 : samples.back().threads));
        row(QStringLiteral("CPU, % of one core"), text(cpu));
        row(QStringLiteral("daemon's exit"), daemon.exited_normally() ? QStringLiteral("status %1").arg(daemon.exit_code())
                                                                      : QStringLiteral("not clean"));

        QStringList failures;
        if (lost_beyond > 0 || health.frames < 0)
            failures << QStringLiteral("status records lost beyond what the design drops");
        if (duplicates > 0 || malformed > 0 || pictures_unasked > 0)
            failures << QStringLiteral("records duplicated, malformed or unasked for");
        if (unanswered > 0)
            failures << QStringLiteral("commands unanswered with both links up");
        if (pictures_wrong > 0 || pictures_failed_otherwise > 0)
            failures << QStringLiteral("pictures with wrong bytes");
        if (pictures_unanswered > 0)
            failures << QStringLiteral("pictures asked for and never answered");
        if (rss_second > rss_first + rss_margin_mb)
            failures << QStringLiteral("memory grew over the second half");
        if (fds_second > fds_first + descriptor_margin || threads_second > threads_first + thread_margin)
            failures << QStringLiteral("descriptors or threads grew over the second half");
        if (!daemon.exited_normally() || daemon.exit_code() != 0)
            failures << QStringLiteral("the daemon did not stop cleanly");
        if (noise_lines > noise_lines_allowed())
            failures << QStringLiteral("repeated log lines beyond their limit");
        std::printf("\nMargins over the second half: memory %.0f MB, descriptors %d, threads %d.\n%s\n", rss_margin_mb,
                    descriptor_margin, thread_margin,
                    failures.isEmpty() ? "PASSED" : qPrintable(QStringLiteral("FAILED: ") + failures.join(QStringLiteral("; "))));
        std::fflush(stdout);
        return failures.isEmpty() ? 0 : 1;
    }

    template <typename It>
    static double rss_slope_mb_per_hour(It begin, It end)
    {
        const double n = double(std::distance(begin, end));
        if (n < 2)
            return 0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (It s = begin; s != end; ++s) {
            sx += s->seconds;
            sy += s->rss_mb;
            sxx += s->seconds * s->seconds;
            sxy += s->seconds * s->rss_mb;
        }
        const double denominator = n * sxx - sx * sx;
        return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator * 3600;
    }

    // An answer written among a burst's frames may reach the daemon merged
    // with one, and the threshold rule keeps only the first.
    bool in_a_burst(qint64 at_ms) const
    {
        return std::any_of(simulator_starts.begin(), simulator_starts.end(), [at_ms](qint64 start) {
            const qint64 into_cycle = (at_ms - start) % (burst_every_s * 1000);
            return at_ms - start >= burst_every_s * 1000 - 500 && (into_cycle < burst_for_ms + 500 || into_cycle > burst_every_s * 1000 - 500);
        });
    }

    // Within a spell of noise, or the time its records take to reach the PC.
    bool in_noise(qint64 at_ms) const
    {
        const qint64 every = scaled(noise_every_ms);
        return std::any_of(simulator_starts.begin(), simulator_starts.end(), [&](qint64 start) {
            const qint64 since = at_ms - start;
            return since >= every - noise_relay_ms && since % every < noise_for_ms + noise_relay_ms;
        });
    }

    // The numbers frames may carry: beyond what any run of the simulator has
    // reached, a number is noise.
    qint64 next_frame_number_bound() const { return next_frame_number + qint64(duration_ms) * 3; }

    bool burst_answers_streaming() const
    {
        return !command_bursts.empty() && clock.elapsed() - command_bursts.back() < command_burst_answers_ms;
    }

    // A command just before a burst of them may give way to it, in the
    // daemon's buffer or in the simulator's queue of answers.
    bool before_a_command_burst(qint64 at_ms) const
    {
        return std::any_of(command_bursts.begin(), command_bursts.end(),
                           [at_ms](qint64 burst) { return at_ms <= burst && burst - at_ms < answer_window_ms; });
    }

    bool was_uart_away(qint64 at_ms) const
    {
        return std::any_of(uart_outages.begin(), uart_outages.end(), [at_ms](const std::pair<qint64, qint64> &outage) {
            return at_ms >= outage.first - 1000 && at_ms <= outage.second + 2000;
        });
    }

    int fail_at_start(const char *why)
    {
        std::fprintf(stderr, "pellucam-soak: %s\n", why);
        return 1;
    }

    const qint64 duration_ms;
    const double fault_scale;
    QTemporaryDir work{QDir::tempPath() + QStringLiteral("/pellucam-soak-XXXXXX")};
    QTcpServer server;
    QTcpSocket *pc = nullptr;
    // The device sends nothing larger than a picture of the largest sensor mode.
    Record_Stream incoming{64 * 1024 * 1024};
    Child_Process daemon;
    std::unique_ptr<Child_Process> simulator;
    QElapsedTimer clock;
    std::map<int, QByteArray> expected_picture;

    std::vector<QString> simulator_stats;
    std::vector<std::pair<qint64, qint64>> runs; // numbered frames of each simulator run: [first, next)
    std::vector<std::pair<qint64, qint64>> uart_outages;
    std::vector<std::pair<qint64, qint64>> gaps; // sequences around a PC drop: (last before, first after)
    std::vector<qint64> drop_times;
    std::vector<qint64> simulator_starts;
    int simulator_runs = 0;
    qint64 next_frame_number = 0;
    qint64 frames_written = 0;
    bool uart_up = false;
    qint64 uart_up_since_ms = 0;
    qint64 uart_down_at_ms = 0;
    int uart_hang_ups = 0;

    std::set<qint64> received;
    qint64 last_sequence = -1;
    qint64 gap_start = -1;
    bool gap_open = false;
    bool drop_after_reconnect = false;
    qint64 uc_records = 0;
    int duplicates = 0;
    int malformed = 0;

    std::vector<Command_Sent> commands;
    std::vector<qint64> command_bursts;
    qint64 noise_records = 0;
    qint64 noise_lines = 0;
    qint64 noise_summaries = 0;
    std::map<quint32, Picture_Asked> pictures;
    int pictures_whole = 0, pictures_failed_as_planned = 0, pictures_failed_otherwise = 0, pictures_wrong = 0,
        pictures_unasked = 0;

    int pc_connections = 0;
    int drops = 0;
    bool dropping = false;
    bool silent = false;
    bool close_when_a_picture_comes = false;
    bool finishing = false;

    std::vector<Sample> samples;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 10;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--minutes"));
    if (at >= 0) {
        bool ok = false;
        minutes = arguments.value(at + 1).toInt(&ok);
        if (!ok || minutes < 1) {
            std::fprintf(stderr, "pellucam-soak: --minutes takes a whole number of minutes, 1 or more\n");
            return 2;
        }
    }
    Soak soak(minutes);
    return soak.run();
}
