/*
 * Keeps whether the PC and the UART are connected, as the links' signals tell it, and passes this
 * on to the metrics and to systemd. Each setter stores the state and sets its reading at once,
 * even before reporting starts; send() then decides whether systemd hears of it.
 */
#include "4_daemon/link_status.h"

#include "1_ground/counters.h"
#include "3_pc_link/com_tcp.h"
#include "3_uart_link/com_serial.h"
#include "4_daemon/systemd.h"

#include <QByteArray>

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
    // Changes before start_reporting() are only stored; its own send() tells the state they led
    // to. A repeated signal yields the same text and stops here.
    if (!reporting || now == sent)
        return;
    sent = now;
    notify_systemd(QByteArray("STATUS=" + now.toUtf8()).constData());
}
