// The capture tools at their real time (the stand-ins', with small shutters):
// a 1 s shutter comes back as a picture with either tool, a tool that hangs
// is ended at its limit, and the longest shutter's limit covers its tool's
// time.

#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "daemon_fixture.h"

#include <QtTest>

namespace {

constexpr quint32 one_second_us = 1000000;
constexpr quint32 hanging_shutter_us = 200000;
// --capture-timeout takes whole seconds, 1 at least.
constexpr int least_allowance_s = 1;
// The README's default, 10 s, and the second the tool's group gets after
// its limit before it is killed.
constexpr int default_allowance_s = 10;
constexpr int kill_grace_ms = 1000;
// A reply's way back beyond the tool's end or the kill: the daemon's share
// and a full frame over loopback, on a loaded machine.
constexpr int reply_slack_ms = 3000;
// The daemon's time limit is a coarse timer, which may fire this much early.
constexpr double coarse_timer_early = 0.05;

bool is_legacy(const QString &tool)
{
    return tool == QLatin1String(legacy_tool_name);
}

// The tool alone on PATH, at its real time.
QStringList tool_environment(const QString &tool, const QStringList &more = {})
{
    const QString directory = is_legacy(tool) ? QStringLiteral(STANDIN_DIR) : QStringLiteral(STANDIN_RPICAM_DIR);
    return QStringList{real_time_standins(),
                       QStringLiteral("PATH=") + directory + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH"))}
           + more;
}

int limit_ms(const QString &tool, const Message &request, int allowance_ms)
{
    return is_legacy(tool) ? legacy_capture_time_limit_ms(request, allowance_ms)
                           : rpicam_capture_time_limit_ms(request, allowance_ms);
}

// The stand-in's own time for the daemon's command line (-t 1; rpicam-still
// with --immediate).
double tool_ms(const QString &tool, quint32 shutter_us, bool fixed)
{
    return is_legacy(tool) ? legacy_standin_ms(shutter_us, 1) : rpicam_standin_ms(shutter_us, true, fixed, 1);
}

} // namespace

class Tst_Capture_Timing : public QObject
{
    Q_OBJECT
private slots:
    void one_second_shutter_comes_back_as_a_picture_data();
    void one_second_shutter_comes_back_as_a_picture();
    void hung_tool_is_ended_at_its_limit_data();
    void hung_tool_is_ended_at_its_limit();
    void longest_shutter_is_within_its_limit_data();
    void longest_shutter_is_within_its_limit();
};

// The limits as the README gives them: raspiyuv 8 shutter times, rpicam-still
// 1 with everything fixed, and the allowance.
void Tst_Capture_Timing::one_second_shutter_comes_back_as_a_picture_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("allowance_s");
    QTest::addColumn<int>("limit");
    QTest::newRow("raspiyuv, the default allowance: 8 s of 18") << "raspiyuv" << default_allowance_s << 18000;
    QTest::newRow("rpicam-still, all fixed, the default allowance: 2 s of 11") << "rpicam-still"
                                                                               << default_allowance_s << 11000;
    // The limit of three shutter times and the allowance ended it at 5 s.
    QTest::newRow("raspiyuv, an allowance of 2 s: 8 s of 10") << "raspiyuv" << 2 << 10000;
}

// The picture comes back whole, no sooner than the tool's own time and
// before its limit, and the tool was not ended.
void Tst_Capture_Timing::one_second_shutter_comes_back_as_a_picture()
{
    QFETCH(QString, tool);
    QFETCH(int, allowance_s);
    QFETCH(int, limit);
    Daemon daemon(tool_environment(tool),
                  {QStringLiteral("--capture-tool"), tool, QStringLiteral("--capture-timeout"), QString::number(allowance_s)});
    QVERIFY(daemon.started());
    const Message request = picture_request(one_second_us);
    const double takes_ms = tool_ms(tool, one_second_us, true);
    QElapsedTimer since_request;
    since_request.start();
    daemon.pc.send(request);
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply, nullptr, limit + kill_grace_ms + reply_slack_ms));
    const qint64 took_ms = since_request.elapsed();
    QCOMPARE(reply.data.size(), default_picture_bytes);
    QVERIFY2(took_ms >= takes_ms && took_ms < limit,
             qPrintable(QStringLiteral("%1 ms, the tool's own %2, the limit %3").arg(took_ms).arg(takes_ms).arg(limit)));
    const QString log = daemon.log();
    QVERIFY2(log.contains(QStringLiteral("vyfoceno")) && !log.contains(QStringLiteral("neskoncil")), qPrintable(log));
}

void Tst_Capture_Timing::hung_tool_is_ended_at_its_limit_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("hang");
    QTest::addColumn<int>("limit");
    QTest::newRow("raspiyuv: 8 shutters of 0.2 s and the least allowance") << "raspiyuv"
                                                                          << "PELLUCAM_RASPIYUV_HANG_MODE=7" << 2600;
    QTest::newRow("rpicam-still: 1 shutter of 0.2 s and the least allowance") << "rpicam-still"
                                                                             << "PELLUCAM_RPICAM_HANG=1" << 1200;
}

// Ended with its group at the limit for its shutter, and the request answered
// as failed.
void Tst_Capture_Timing::hung_tool_is_ended_at_its_limit()
{
    QFETCH(QString, tool);
    QFETCH(QString, hang);
    QFETCH(int, limit);
    Daemon daemon(tool_environment(tool, {hang}), {QStringLiteral("--capture-tool"), tool,
                                                   QStringLiteral("--capture-timeout"), QString::number(least_allowance_s)});
    QVERIFY(daemon.started());
    Message request = picture_request(hanging_shutter_us);
    request.data = QByteArray("hanging");
    QElapsedTimer since_request;
    since_request.start();
    daemon.pc.send(request);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.tool_processes().isEmpty(), reply_ms);
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply, nullptr, limit + kill_grace_ms + reply_slack_ms));
    const qint64 took_ms = since_request.elapsed();
    QCOMPARE(reply.data, QByteArray("hanging"));
    QVERIFY2(took_ms >= limit * (1 - coarse_timer_early) && took_ms < limit + kill_grace_ms + reply_slack_ms,
             qPrintable(QStringLiteral("%1 ms, the limit %2").arg(took_ms).arg(limit)));
    QVERIFY2(daemon.log().contains(QStringLiteral("%1 neskoncil do %2 ms, ukoncen").arg(tool).arg(limit)),
             qPrintable(daemon.log()));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.tool_processes().isEmpty(), kill_grace_ms + reply_slack_ms);
}

void Tst_Capture_Timing::longest_shutter_is_within_its_limit_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<qint64>("shutter_us");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<int>("allowance_s");
    for (int allowance_s : {least_allowance_s, default_allowance_s}) {
        QTest::addRow("raspiyuv, HQ camera, 200 s, allowance %d s", allowance_s)
            << "raspiyuv" << qint64(200000000) << true << allowance_s;
        QTest::addRow("rpicam-still, HQ camera, 670.74 s, fixed, allowance %d s", allowance_s)
            << "rpicam-still" << qint64(670740000) << true << allowance_s;
        QTest::addRow("rpicam-still, HQ camera, 670.74 s, automatic gain, allowance %d s", allowance_s)
            << "rpicam-still" << qint64(670740000) << false << allowance_s;
    }
}

// Even the least allowance, the start's second, leaves the tool its time.
void Tst_Capture_Timing::longest_shutter_is_within_its_limit()
{
    QFETCH(QString, tool);
    QFETCH(qint64, shutter_us);
    QFETCH(bool, fixed);
    QFETCH(int, allowance_s);
    Message request = picture_request(quint32(shutter_us));
    if (!fixed)
        request.analog_gain = 0;
    const int limit = limit_ms(tool, request, allowance_s * 1000);
    const double takes_ms = tool_ms(tool, quint32(shutter_us), fixed);
    QVERIFY2(limit >= takes_ms, qPrintable(QStringLiteral("%1 ms allowed, %2 ms taken").arg(limit).arg(takes_ms)));
}

QTEST_GUILESS_MAIN(Tst_Capture_Timing)
#include "tst_capture_timing.moc"
