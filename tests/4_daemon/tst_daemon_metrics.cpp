// The built daemon's metrics file against what the test made happen: frames
// on its UART, a picture held back by over-temperature, a command, a drop of
// the PC; read whole all along while the daemon rewrites it.

#include "4_daemon/metrics.h"
#include "daemon_fixture.h"
#include "promtool.h"

#include <QDateTime>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// Beyond the README's interval of 5 s, with room for a loaded machine.
constexpr int rewrite_ms = 4 * 5000;
constexpr int exit_ms = 10000;

const QString metrics_name = QStringLiteral("pellucam.prom");

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every sample by its name and labels, if the text is one whole file: each
// line a description or a sample with a value, the last metric at its end.
bool parse_whole(const QByteArray &text, int lines, QMap<QByteArray, QByteArray> *samples)
{
    if (!text.endsWith('\n') || text.count('\n') != lines
        || !text.contains("\npellucam_last_status_frame_timestamp_seconds "))
        return false;
    for (const QByteArray &line : text.left(text.size() - 1).split('\n')) {
        if (line.startsWith("# HELP pellucam_") || line.startsWith("# TYPE pellucam_"))
            continue;
        const int space = line.lastIndexOf(' ');
        bool number = false;
        line.mid(space + 1).toDouble(&number);
        const QByteArray value = line.mid(space + 1);
        if (!line.startsWith("pellucam_") || space < 0 || !(number || value == "NaN" || value.endsWith("Inf")))
            return false;
        samples->insert(line.left(space), value);
    }
    return true;
}

// Reads the file over and over on a thread of its own while the test goes
// on, and keeps the first read that was not one whole file.
class Watcher
{
public:
    explicit Watcher(const QString &path)
        : lines(format_metrics(take_metrics_snapshot(QStringLiteral("1.0"), 0)).count('\n'))
        , reader([this, path] {
            while (!stop) {
                const QByteArray text = read_file(path);
                QMap<QByteArray, QByteArray> samples;
                if (!text.isEmpty() && !parse_whole(text, lines, &samples)) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (broken.isEmpty())
                        broken = text;
                }
                if (!text.isEmpty())
                    ++reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }

    ~Watcher() { finish(); }

    void finish()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
    }

    QByteArray first_broken() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return broken;
    }

    const int lines;
    std::atomic<int> reads{0};

private:
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    QByteArray broken;
    std::thread reader;
};

struct Metrics_Daemon
{
    Daemon daemon{{}, {"--metrics-file", metrics_name}};
    const QString path = daemon.workdir.filePath(metrics_name);
    Watcher watcher{path};

    QMap<QByteArray, QByteArray> samples() const
    {
        QMap<QByteArray, QByteArray> parsed;
        parse_whole(read_file(path), watcher.lines, &parsed);
        return parsed;
    }

    QByteArray value(const QByteArray &metric) const { return samples().value(metric); }

    // Writes a status frame and waits for its record at the PC, so that the
    // next frame comes in a delivery of its own.
    bool relay(const QByteArray &frame)
    {
        daemon.uart.write(frame);
        Message record;
        return daemon.receive_type(quint8(frame.at(0)), &record);
    }

    QString session() const
    {
        return QString::fromUtf8(read_file(path)) + QStringLiteral("\nthe daemon's log:\n") + daemon.log().right(4000);
    }
};

double seconds(const QByteArray &value)
{
    return value.toDouble();
}

} // namespace

class Tst_Daemon_Metrics : public QObject
{
    Q_OBJECT
private slots:
    void figures_follow_what_happened();
    void nothing_written_when_off_data();
    void nothing_written_when_off();
    void long_capture_is_told_and_shown();
};

void Tst_Daemon_Metrics::figures_follow_what_happened()
{
    Metrics_Daemon m;
    QVERIFY(m.daemon.started());
    QTRY_VERIFY_WITH_TIMEOUT(m.daemon.log().contains(QStringLiteral("seriovy port otevren")), start_ms);
    QTRY_VERIFY2_WITH_TIMEOUT(m.value("pellucam_uart_open") == "1" && m.value("pellucam_pc_link_up") == "1",
                              qPrintable(m.session()), rewrite_ms);
    const double start = seconds(m.value("pellucam_start_time_seconds"));
    QVERIFY(qAbs(start - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 60);
    QCOMPARE(m.value("pellucam_last_status_frame_timestamp_seconds"), QByteArray("0.000"));
    QCOMPARE(m.value("pellucam_temperature_celsius{sensor=\"tec1\"}"), QByteArray("NaN"));
    QCOMPARE(m.value("pellucam_info{version=\"" PELLUCAM_VERSION_TEXT "\"}"), QByteArray("1"));

    // Temperatures, then over-temperature with a picture asked for.
    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = -5.5f;
    temperatures.temp_tec2 = -5.25f;
    temperatures.temp_tec3 = -4.75f;
    temperatures.temp_tec4 = -5;
    temperatures.temp_mosfet = 31.5f;
    temperatures.measured_voltage = 11.875f;
    QVERIFY(m.relay(status_frame(temperatures)));
    QVERIFY(m.relay(status(13)));
    m.daemon.pc.send(picture_request(1000));
    QTRY_VERIFY2_WITH_TIMEOUT(m.value("pellucam_over_temperature") == "1" && m.value("pellucam_pictures_waiting") == "1",
                              qPrintable(m.session()), rewrite_ms);
    const QMap<QByteArray, QByteArray> hot = m.samples();
    QCOMPARE(hot.value("pellucam_status_frames_total"), QByteArray("2"));
    QCOMPARE(hot.value("pellucam_pictures_taken_total"), QByteArray("0"));
    QCOMPARE(hot.value("pellucam_temperature_celsius{sensor=\"tec1\"}"), QByteArray("-5.5"));
    QCOMPARE(hot.value("pellucam_temperature_celsius{sensor=\"tec2\"}"), QByteArray("-5.25"));
    QCOMPARE(hot.value("pellucam_temperature_celsius{sensor=\"tec3\"}"), QByteArray("-4.75"));
    QCOMPARE(hot.value("pellucam_temperature_celsius{sensor=\"tec4\"}"), QByteArray("-5"));
    QCOMPARE(hot.value("pellucam_temperature_celsius{sensor=\"mosfet\"}"), QByteArray("31.5"));
    QCOMPARE(hot.value("pellucam_measured_voltage_volts"), QByteArray("11.875"));

    // Back within the maximum: the picture is taken; then a command.
    const double before_last_frame = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QVERIFY(m.relay(status(15)));
    Message reply;
    QVERIFY2(m.daemon.receive_type(2, &reply), qPrintable(m.session()));
    Message command;
    command.type = 4;
    command.cooling_on = true;
    m.daemon.pc.send(command);
    QCOMPARE(m.daemon.uart.read(command_frame_size, reply_ms), command_frame(command));
    QTRY_VERIFY2_WITH_TIMEOUT(m.value("pellucam_commands_sent_total") == "1", qPrintable(m.session()), rewrite_ms);
    const QMap<QByteArray, QByteArray> done = m.samples();
    QCOMPARE(done.value("pellucam_status_frames_total"), QByteArray("3"));
    QCOMPARE(done.value("pellucam_merged_deliveries_total"), QByteArray("0"));
    QCOMPARE(done.value("pellucam_over_temperature"), QByteArray("0"));
    QCOMPARE(done.value("pellucam_pictures_waiting"), QByteArray("0"));
    QCOMPARE(done.value("pellucam_pictures_taken_total"), QByteArray("1"));
    QCOMPARE(done.value("pellucam_pictures_failed_total"), QByteArray("0"));
    QCOMPARE(done.value("pellucam_commands_dropped_total{cause=\"uart_closed\"}"), QByteArray("0"));
    const double last_frame = seconds(done.value("pellucam_last_status_frame_timestamp_seconds"));
    // The moment is read in whole milliseconds on the monotonic clock and
    // stated from the two clocks' readings, each cut to the millisecond: it may
    // fall up to 2 ms short of the test's reading before the frame.
    constexpr double stated_in_ms_s = 0.002;
    QVERIFY2(last_frame >= before_last_frame - stated_in_ms_s
                 && last_frame <= QDateTime::currentMSecsSinceEpoch() / 1000.0,
             qPrintable(QStringLiteral("the frame at %1 s, asked at %2 s\n").arg(last_frame, 0, 'f', 3).arg(before_last_frame, 0, 'f', 3)
                        + m.session()));

    // The PC goes away for a while, then takes the device back.
    m.daemon.pc.stop_listening();
    m.daemon.pc.connection()->abort();
    QTRY_VERIFY2_WITH_TIMEOUT(m.value("pellucam_pc_link_up") == "0", qPrintable(m.session()), rewrite_ms);
    QVERIFY(m.daemon.pc.listen());
    QVERIFY(m.daemon.pc.accept(start_ms));
    QTRY_VERIFY2_WITH_TIMEOUT(m.value("pellucam_pc_link_up") == "1", qPrintable(m.session()), rewrite_ms);
    QCOMPARE(m.value("pellucam_pc_connections_total"), QByteArray("2"));
    QCOMPARE(m.value("pellucam_uart_openings_total"), QByteArray("1"));

    QString said;
    QVERIFY2(promtool_accepts(read_file(m.path), &said), qPrintable(said + m.session()));

    // At stop, the last file shows the links closed and keeps the counts.
    m.daemon.process.send_signal(SIGTERM);
    QVERIFY(m.daemon.process.wait_for_exit(exit_ms));
    QCOMPARE(m.daemon.process.exit_code(), 0);
    const QMap<QByteArray, QByteArray> last = m.samples();
    QCOMPARE(last.value("pellucam_pc_link_up"), QByteArray("0"));
    QCOMPARE(last.value("pellucam_uart_open"), QByteArray("0"));
    QCOMPARE(last.value("pellucam_status_frames_total"), QByteArray("3"));

    m.watcher.finish();
    QVERIFY2(m.watcher.first_broken().isEmpty(), m.watcher.first_broken().constData());
    QVERIFY(m.watcher.reads > 100);
    QCOMPARE(QDir(m.daemon.workdir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden),
             QStringList());
}

void Tst_Daemon_Metrics::nothing_written_when_off_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no option") << QStringList();
    QTest::newRow("an empty path, as the unit passes an unset one") << QStringList{"--metrics-file", ""};
}

// The daemon's own files only: the log the test keeps and the last picture.
void Tst_Daemon_Metrics::nothing_written_when_off()
{
    QFETCH(QStringList, arguments);
    Daemon daemon({}, arguments);
    QVERIFY(daemon.started());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("seriovy port otevren")), start_ms);
    daemon.uart.write(status(6));
    daemon.pc.send(picture_request(1000));
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    daemon.process.send_signal(SIGTERM);
    QVERIFY(daemon.process.wait_for_exit(exit_ms));
    QCOMPARE(daemon.process.exit_code(), 0);
    QCOMPARE(QDir(daemon.workdir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("output.rgb"), QStringLiteral("pellucam.log")}));
}

// A 7 s legacy exposure may take over a minute: the log says by when it is
// answered, and the metrics show it under way with its start and deadline.
void Tst_Daemon_Metrics::long_capture_is_told_and_shown()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3")}, {"--metrics-file", metrics_name});
    QVERIFY(daemon.started());
    const QString path = daemon.workdir.filePath(metrics_name);
    Message request = picture_request(7000000);
    request.mode = 3;
    const qint64 asked_ms = QDateTime::currentMSecsSinceEpoch();
    daemon.pc.send(request);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("dlouha expozice: zaverka 7.0 s, odpoved nejpozdeji v ")),
                             reply_ms);
    QVERIFY2(daemon.log().contains(QStringLiteral("(za 66 s)")), qPrintable(daemon.log()));
    QMap<QByteArray, QByteArray> samples;
    const int lines = format_metrics(take_metrics_snapshot(QStringLiteral("1.0"), 0)).count('\n');
    QTRY_VERIFY_WITH_TIMEOUT(parse_whole(read_file(path), lines, &samples)
                                 && seconds(samples.value("pellucam_capture_started_timestamp_seconds")) > 0,
                             rewrite_ms);
    const double started = seconds(samples.value("pellucam_capture_started_timestamp_seconds"));
    const double deadline = seconds(samples.value("pellucam_capture_deadline_timestamp_seconds"));
    QVERIFY2(qAbs(started * 1000 - asked_ms) < reply_ms, qPrintable(QString::number(started, 'f', 3)));
    QCOMPARE(qRound(deadline - started), 66);
    // The stop ends the tool with its group.
    daemon.process.send_signal(SIGTERM);
    QVERIFY(daemon.process.wait_for_exit(exit_ms));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.tool_processes().isEmpty(), exit_ms);
}

QTEST_GUILESS_MAIN(Tst_Daemon_Metrics)
#include "tst_daemon_metrics.moc"
