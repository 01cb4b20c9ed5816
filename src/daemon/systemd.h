#ifndef PELLUCAM_SYSTEMD_H
#define PELLUCAM_SYSTEMD_H

// The daemon under systemd: the notify protocol (ready, stopping, the status
// text of "systemctl status") and the watchdog that restarts a hung daemon.

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class Com_Serial;
class Com_Tcp;
class QTimer;

// systemd's notify protocol in a few lines: one datagram to $NOTIFY_SOCKET.
// False when there is no such socket (the daemon was not started by systemd
// as Type=notify), and then nothing is sent.
bool notify_systemd(const char *message);

// How often systemd wants the watchdog pinged: a third of WATCHDOG_USEC, or 0
// when it wants none.
int watchdog_ping_interval_ms();

// Pings systemd's watchdog only while every watched thread answers: each
// round asks each thread, through a queued call to an object that lives there,
// and the next round pings only if all have answered. A thread that deadlocks
// or spins in a loop answers no more, the pings stop, and systemd restarts the
// daemon. The rounds run on this object's own thread, which is watched so too.
class Watchdog : public QObject
{
    Q_OBJECT
public:
    Watchdog(const std::vector<QObject *> &watched, int interval_ms, QObject *parent = nullptr);

private:
    void round();

    std::vector<QObject *> watched;
    std::shared_ptr<std::vector<std::atomic<quint64>>> answered;
    quint64 asked = 0;
    QTimer *timer = nullptr;
};

// The links' state, kept in this one place from the links' signals: told to
// systemd for "systemctl status" ("PC connected, UART open" or what is
// missing) whenever it changes once reporting has started (after READY=1),
// and shown in the metrics.
class Link_Status : public QObject
{
    Q_OBJECT
public:
    explicit Link_Status(QObject *parent = nullptr);
    void watch(Com_Tcp *tcp, Com_Serial *serial);
    void start_reporting();
    QString text() const;

public slots:
    void set_pc_connected(bool connected);
    void set_uart_open(bool open);

private:
    void send();

    bool pc_connected = false;
    bool uart_open = false;
    bool reporting = false;
    QString sent;
};

#endif
