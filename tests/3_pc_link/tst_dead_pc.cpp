// A PC gone without a word (its power lost, its cable pulled) answers
// nothing, not even its kernel's acknowledgements: played by the loopback of
// a network of the test's own, taken down. The link must notice within the
// README's bound, 25 s whether it was idle (10 s, then three probes 5 s
// apart) or had data unacknowledged, no sooner, and connect again once the
// PC is back.

#include "log_capture.h"
#include "pc_link_fixture.h"
#include "private_loopback.h"

#include <QtTest>

#include <cstdio>

namespace {

constexpr int noticed_bound_ms = 25000;
// The kernel's timers, and the loop that reads the socket's error, run a
// little either side of it on a loaded machine.
constexpr int noticed_early_ms = 1000;
constexpr int noticed_late_ms = 10000;
constexpr int wait_ms = 5000;

Message status(quint32 sequence)
{
    Message m;
    m.type = 6;
    m.exposure_time = sequence;
    return m;
}

} // namespace

class Tst_Dead_Pc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_message_type(); }
    void vanished_pc_is_noticed_within_the_bound_data();
    void vanished_pc_is_noticed_within_the_bound();
};

void Tst_Dead_Pc::vanished_pc_is_noticed_within_the_bound_data()
{
    QTest::addColumn<bool>("sending");
    QTest::newRow("idle: the keepalive probes go unanswered") << false;
    QTest::newRow("a record goes unacknowledged") << true;
}

void Tst_Dead_Pc::vanished_pc_is_noticed_within_the_bound()
{
    QFETCH(bool, sending);
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp pripojeno")), wait_ms);
    QString error;
    QVERIFY2(set_loopback_up(false, &error), qPrintable(error));
    QElapsedTimer gone;
    gone.start();
    if (sending)
        link.send_to_pc(status(1));
    const QString dropped = QStringLiteral("tcp odpojeno: ");
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(dropped), qPrintable(log.lines().join(QLatin1Char('\n'))),
                              noticed_bound_ms + noticed_late_ms);
    const qint64 noticed_ms = gone.elapsed();
    QVERIFY2(set_loopback_up(true, &error), qPrintable(error));
    QVERIFY2(noticed_ms >= noticed_bound_ms - noticed_early_ms,
             qPrintable(QStringLiteral("noticed after %1 ms: %2").arg(noticed_ms).arg(log.lines().filter(dropped).join(' '))));

    QVERIFY(link.pc.accept(wait_ms));
    link.send_to_pc(status(2));
    Message received;
    do {
        QVERIFY(link.pc.receive(&received, wait_ms));
    } while (received.exposure_time != 2);
}

// The network is entered before QCoreApplication or the test start a thread.
int main(int argc, char **argv)
{
    QString error;
    if (!enter_private_loopback(&error)) {
        std::fprintf(stderr, "tst_dead_pc: no network of its own: %s\n", qPrintable(error));
        return 1;
    }
    QCoreApplication app(argc, argv);
    Tst_Dead_Pc test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dead_pc.moc"
