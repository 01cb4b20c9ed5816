#include "4_daemon/link_status.h"
#include "4_daemon/systemd.h"
#include "4_daemon/watchdog.h"
#include "notify_socket.h"

#include <QSemaphore>
#include <QtTest>

namespace {

constexpr int ping_ms = 50;
constexpr int wait_ms = 5000;
// Ten rounds of pings: a watchdog that pinged in them would have pinged.
constexpr int silent_window_ms = 10 * ping_ms;

int pings(const QStringList &messages)
{
    return messages.count(QStringLiteral("WATCHDOG=1"));
}

// A worker thread with an object of its own, that the test can make hang.
struct Worker
{
    QThread thread;
    QObject object;
    QSemaphore release;
    QSemaphore hanging;

    Worker()
    {
        object.moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        release.release(100);
        thread.quit();
        thread.wait();
    }
    void hang()
    {
        QMetaObject::invokeMethod(&object, [this] {
            hanging.release();
            release.acquire();
        }, Qt::QueuedConnection);
        hanging.acquire();
    }
};

} // namespace

class Tst_Systemd : public QObject
{
    Q_OBJECT
private slots:
    void notify_speaks_to_the_socket_systemd_names();
    void interval_is_a_third_of_what_systemd_wants();
    void a_thread_that_stops_answering_stops_the_pings();
    void link_status_is_sent_when_it_changes();
};

void Tst_Systemd::notify_speaks_to_the_socket_systemd_names()
{
    QVERIFY(!notify_systemd("READY=1"));
    Notify_Socket systemd(Notify_Socket::for_this_process);
    QVERIFY(notify_systemd("READY=1"));
    QCOMPARE(systemd.messages_until([](const QStringList &m) { return !m.isEmpty(); }, wait_ms), QStringList{"READY=1"});
}

void Tst_Systemd::interval_is_a_third_of_what_systemd_wants()
{
    Notify_Socket systemd(Notify_Socket::for_this_process);
    qputenv("WATCHDOG_USEC", "30000000");
    QCOMPARE(watchdog_ping_interval_ms(), 10000);
    qunsetenv("WATCHDOG_USEC");
    QCOMPARE(watchdog_ping_interval_ms(), 0);
}

// Once a watched thread hangs, the round whose question it answered before
// may still ping; none after it does, until the thread answers again.
void Tst_Systemd::a_thread_that_stops_answering_stops_the_pings()
{
    Notify_Socket systemd(Notify_Socket::for_this_process);
    Worker link, serial;
    Watchdog watchdog({&link.object, &serial.object}, ping_ms);
    const auto five_pings = [](const QStringList &m) { return pings(m) >= 5; };
    QVERIFY(five_pings(systemd.messages_until(five_pings, wait_ms)));

    serial.hang();
    QVERIFY(pings(systemd.messages_within(silent_window_ms)) <= 1);
    QCOMPARE(pings(systemd.messages_within(silent_window_ms)), 0);

    serial.release.release();
    QVERIFY(five_pings(systemd.messages_until(five_pings, wait_ms)));
}

// Nothing is told before reporting starts; then each change once, in order.
void Tst_Systemd::link_status_is_sent_when_it_changes()
{
    Notify_Socket systemd(Notify_Socket::for_this_process);
    Link_Status status;
    status.set_uart_open(true);
    status.start_reporting();
    status.set_pc_connected(true);
    status.set_pc_connected(true);
    status.set_uart_open(false);
    status.set_pc_connected(false);
    const QStringList told{"STATUS=PC not connected, UART open", "STATUS=PC connected, UART open",
                           "STATUS=PC connected, UART not open", "STATUS=PC not connected, UART not open"};
    QCOMPARE(systemd.messages_until([&told](const QStringList &m) { return m.size() >= told.size(); }, wait_ms), told);
}

QTEST_GUILESS_MAIN(Tst_Systemd)
#include "tst_systemd.moc"
