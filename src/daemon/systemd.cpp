#include "daemon/systemd.h"

#include "daemon/counters.h"
#include "pc_link/com_tcp.h"
#include "uart_link/com_serial.h"

#include <QByteArray>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool notify_systemd(const char *message)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // An abstract socket's name starts with a zero byte where systemd writes '@'.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const bool sent = ::sendto(fd, message, std::strlen(message), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(&address), length) >= 0;
    ::close(fd);
    return sent;
}

int watchdog_ping_interval_ms()
{
    bool ok = false;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0 || qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return 0;
    return int(qMax<qint64>(1, usec / 1000 / 3));
}

Watchdog::Watchdog(const std::vector<QObject *> &watched, int interval_ms, QObject *parent)
    : QObject(parent)
    , watched(watched)
    , answered(std::make_shared<std::vector<std::atomic<quint64>>>(watched.size()))
{
    timer = new QTimer(this);
    timer->setInterval(interval_ms);
    connect(timer, &QTimer::timeout, this, &Watchdog::round);
    timer->start();
    round();
}

void Watchdog::round()
{
    bool all_answered = true;
    for (const std::atomic<quint64> &answer : *answered)
        all_answered = all_answered && answer.load() == asked;
    if (all_answered && asked > 0)
        notify_systemd("WATCHDOG=1");
    if (!all_answered)
        return;
    ++asked;
    for (size_t i = 0; i < watched.size(); ++i) {
        // The answers outlive this object: a thread may answer after it is gone.
        QMetaObject::invokeMethod(watched[i], [answers = answered, i, question = asked] { (*answers)[i] = question; },
                                  Qt::QueuedConnection);
    }
}

Link_Status::Link_Status(QObject *parent)
    : QObject(parent)
{
}

// The links live on their own threads: their signals come here queued.
void Link_Status::watch(Com_Tcp *tcp, Com_Serial *serial)
{
    connect(tcp, &Com_Tcp::pc_connected, this, [this] { set_pc_connected(true); });
    connect(tcp, &Com_Tcp::pc_lost, this, [this] { set_pc_connected(false); });
    connect(serial, &Com_Serial::port_opened, this, [this] { set_uart_open(true); });
    connect(serial, &Com_Serial::port_lost, this, [this] { set_uart_open(false); });
}

void Link_Status::start_reporting()
{
    reporting = true;
    send();
}

QString Link_Status::text() const
{
    return QStringLiteral("%1, %2").arg(pc_connected ? QStringLiteral("PC connected") : QStringLiteral("PC not connected"),
                                        uart_open ? QStringLiteral("UART open") : QStringLiteral("UART not open"));
}

void Link_Status::set_pc_connected(bool connected)
{
    pc_connected = connected;
    set_reading(Counter::pc_link_up, connected);
    send();
}

void Link_Status::set_uart_open(bool open)
{
    uart_open = open;
    set_reading(Counter::uart_open, open);
    send();
}

void Link_Status::send()
{
    const QString now = text();
    if (!reporting || now == sent)
        return;
    sent = now;
    notify_systemd(QByteArray("STATUS=" + now.toUtf8()).constData());
}
