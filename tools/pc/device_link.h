#ifndef PELLUCAM_DEVICE_LINK_H
#define PELLUCAM_DEVICE_LINK_H

#include "2_record/message.h"
#include "2_record/record_stream.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <optional>

class QTcpSocket;

// --listen's address: an IP address as it is, a host name looked up (an IPv4
// address first, as the device's network is IPv4); nothing, with why, for
// anything else.
std::optional<QHostAddress> listen_address(const QString &text, QString *error);

// The control PC's end of the link: listens, takes the device's connection
// (one at a time: it stops listening then) and speaks length-prefixed records
// with it.
class Device_Link : public QObject
{
    Q_OBJECT
public:
    explicit Device_Link(QObject *parent = nullptr);
    ~Device_Link() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    // The address families the listening socket takes, as the system made
    // it: "IPv6 and IPv4" for one socket of both; empty when not listening.
    QString families_listened_on() const;

    bool connected() const;
    // The device's address; an IPv4 device on a socket of both families as IPv4.
    QString device() const;
    bool send(const Message &record);
    // Whether more of the device's bytes wait already, read or not: records
    // that come so are a backlog, sent together.
    bool more_waiting() const;

    // Ends the connection so that the device sees the PC close it, not reset
    // it: a socket closed with the device's bytes unread would send a reset.
    // Nothing more arrives; closed() follows.
    void close_in_order();

signals:
    void device_connected();
    void record_arrived(const Message &record);
    // Of a large record on its way, how much has come.
    void progress(qint64 received, qint64 total);
    // After the records that came before it.
    void device_gone();
    void closed();

private:
    void take_connection();
    void read_records();
    void take_records();
    void lose_device();
    void end_connection();
    void drop_socket();

    QTcpServer server;
    QTcpSocket *socket = nullptr;
    Record_Stream stream;
    bool closing = false;
    QTimer close_time;
};

#endif
