#ifndef PELLUCAM_PC_SERVER_H
#define PELLUCAM_PC_SERVER_H

#include "2_record/message.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

// --listen's address: an IP address as it is, a host name looked up (an IPv4
// address first, as the device's network is IPv4); nothing, with why, for
// anything else.
std::optional<QHostAddress> listen_address(const QString &text, QString *error);

// The control PC's end of the link: listens, takes the device's connection
// and speaks length-prefixed records with it, blocking with time limits.
// Every wait gives up early once stop() says so.
class Pc_Server
{
public:
    explicit Pc_Server(std::function<bool()> stop = [] { return false; })
        : stop(std::move(stop))
    {
    }
    ~Pc_Server() { close(); }
    Pc_Server(const Pc_Server &) = delete;
    Pc_Server &operator=(const Pc_Server &) = delete;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    bool wait_for_device(int timeout_ms);
    QString device() const;

    bool send(const Message &record);
    // The next record; progress(received, total) is told of a large one's bytes.
    // False on time-out or when the device goes away.
    bool receive(Message *record, int timeout_ms,
                 const std::function<void(qint64, qint64)> &progress = nullptr);
    bool connected() const;
    // Whether more of the device's bytes wait already, read or not: records
    // that come so are a backlog, sent together.
    bool more_waiting() const;
    // Ends the connection so that the device sees the PC close it, not reset
    // it: a socket closed with the device's bytes unread would send a reset.
    void close();

private:
    std::function<bool()> stop;
    QTcpServer server;
    QTcpSocket *socket = nullptr;
};

#endif
