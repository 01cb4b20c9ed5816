// The built daemon with its wall clock set while it runs, as on a board
// without a real-time clock that the network sets late, and set again: the
// intervals it times keep their length, and the moments it states follow the
// clock. Its wall clock is shifted by a preloaded library (the offset in a
// file the test writes); its monotonic clock is the machine's.

#include "1_ground/log_limiter.h"
#include "3_capture/capture_process.h"
#include "4_daemon/metrics.h"
#include "daemon_fixture.h"
#include "metrics_text.h"

#include <QDateTime>
#include <QSaveFile>
#include <QtTest>

#include <csignal>

namespace {

constexpr qint64 day_ms = 24LL * 3600 * 1000;
// The hanging capture's time limit, set with --capture-timeout.
constexpr int capture_limit_ms = 3000;
// Beyond the interval at which the metrics are rewritten, on a loaded machine.
constexpr int rewrite_ms = 4 * metrics_write_interval_ms;
// A moment stated on a clock that did not follow a jump is off by a day at least.
constexpr double moment_tolerance_s = 60;

const QString metrics_name = QStringLiteral("pellucam.prom");

struct Wall_Clock
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("offset_ms"));

    void set_offset(qint64 offset_ms)
    {
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(offset_ms));
        file.commit();
    }

    QStringList environment() const
    {
        return {QStringLiteral("LD_PRELOAD=" WALL_CLOCK_SHIFT_LIBRARY),
                QStringLiteral("PELLUCAM_TEST_WALL_CLOCK_OFFSET_FILE=") + path,
                // The sanitizers' runtime is not the first library then.
                QStringLiteral("ASAN_OPTIONS=%1:verify_asan_link_order=0")
                    .arg(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS")))};
    }
};

double metric(const QByteArray &text, const QByteArray &name)
{
    Metrics_Text metrics;
    return metrics.parse(text) ? metrics.value(name).value_or(qQNaN()) : qQNaN();
}

double now_s(qint64 offset_ms)
{
    return (QDateTime::currentMSecsSinceEpoch() + offset_ms) / 1000.0;
}

} // namespace

class Tst_Daemon_Clock : public QObject
{
    Q_OBJECT
private slots:
    void wall_clock_set_while_running_data();
    void wall_clock_set_while_running();
};

void Tst_Daemon_Clock::wall_clock_set_while_running_data()
{
    QTest::addColumn<qint64>("offset_before_ms");
    QTest::addColumn<qint64>("offset_after_ms");
    QTest::newRow("from 1970 to today") << -QDateTime::currentMSecsSinceEpoch() << qint64(0);
    QTest::newRow("400 days ahead") << qint64(0) << 400 * day_ms;
    QTest::newRow("two days back") << qint64(0) << -2 * day_ms;
}

// Each interval is under way when the clock is set: a hung capture, a flood
// of one log line, the PC link's attempts while the PC is away, the metrics
// writer's wait and the health line's.
void Tst_Daemon_Clock::wall_clock_set_while_running()
{
    QFETCH(qint64, offset_before_ms);
    QFETCH(qint64, offset_after_ms);
    Wall_Clock clock;
    clock.set_offset(offset_before_ms);
    const qint64 started_ms = QDateTime::currentMSecsSinceEpoch();
    Daemon daemon(clock.environment() + QStringList{QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3")},
                  {QStringLiteral("--metrics-file"), metrics_name, QStringLiteral("--capture-timeout"),
                   QString::number(capture_limit_ms / 1000)});
    QVERIFY(daemon.started());
    const auto metrics = [&] { return daemon.file(metrics_name); };
    const auto start_time_is = [&](qint64 offset_ms) {
        return qAbs(metric(metrics(), "pellucam_start_time_seconds") - (started_ms + offset_ms) / 1000.0)
               < moment_tolerance_s;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(start_time_is(offset_before_ms), metrics().constData(), rewrite_ms);

    Message hanging = picture_request(0);
    hanging.mode = 3;
    QElapsedTimer since_request;
    since_request.start();
    daemon.pc.send(hanging);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.tool_processes().isEmpty(), reply_ms);

    QElapsedTimer since_flood;
    since_flood.start();
    for (int i = 0; i < 12; ++i) {
        daemon.uart.write(status(99));
        // Each frame is a delivery of its own: the next is written once the
        // PC has this one. (The terminal's emptiness would not do: the bytes
        // reach the daemon's side a moment after they are written.)
        Message relayed;
        QVERIFY2(daemon.receive_type(99, &relayed),
                 qPrintable(QStringLiteral("frame %1 not relayed, %2 bytes unread by the daemon")
                                .arg(i + 1)
                                .arg(daemon.uart.waiting())));
        QTest::qWait(20);
    }
    daemon.pc.stop_listening();
    daemon.pc.connection()->abort();

    clock.set_offset(offset_after_ms);

    const QString ended = QStringLiteral("raspiyuv neskoncil do %1 ms, ukoncen").arg(capture_limit_ms);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(ended), capture_limit_ms + capture_grace_ms + 5000);
    QVERIFY2(since_request.elapsed() >= capture_limit_ms, qPrintable(QString::number(since_request.elapsed())));

    QTest::qWait(1500);
    QVERIFY(daemon.pc.listen());
    QElapsedTimer since_listening;
    since_listening.start();
    QVERIFY2(daemon.pc.accept(4000), qPrintable(daemon.log()));
    QVERIFY2(since_listening.elapsed() < 2500, qPrintable(QString::number(since_listening.elapsed())));

    const QString summary = QStringLiteral("vynechano opakovani: \"nic prijato\" 7x za poslednich 10 s");
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(summary), log_limit_interval_ms + 6000);
    QVERIFY2(since_flood.elapsed() >= log_limit_interval_ms - 500, qPrintable(QString::number(since_flood.elapsed())));

    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = 12.5f;
    daemon.uart.write(status_frame(temperatures));
    Message record;
    QVERIFY(daemon.receive_type(6, &record));
    QCOMPARE(record.temp_tec1, 12.5f);
    const double frame_at_s = now_s(offset_after_ms);
    QTRY_VERIFY2_WITH_TIMEOUT(start_time_is(offset_after_ms)
                                  && qAbs(metric(metrics(), "pellucam_last_status_frame_timestamp_seconds") - frame_at_s)
                                         < moment_tolerance_s,
                              metrics().constData(), rewrite_ms);

    QCOMPARE(daemon.log().count(QStringLiteral("stav: ")), 0);
    daemon.process.send_signal(SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(daemon.log().count(QStringLiteral("stav: ")), 1, reply_ms);
}

QTEST_GUILESS_MAIN(Tst_Daemon_Clock)
#include "tst_daemon_clock.moc"
