#include "pc_server.h"

#include "3_pc_link/pc_address.h"
#include "3_pc_link/system_resolver.h"

#include <QDeadlineTimer>
#include <QEventLoop>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The device never sends more than a picture of the largest sensor mode.
constexpr quint32 max_record_size = 256 * 1024 * 1024;

// A record the device's connection does not take in this long is not sent.
constexpr int send_time_limit_ms = 5000;

// Waits are sliced this fine, so that a stop is seen at once.
constexpr int wait_slice_ms = 100;

// After the PC says it sends no more, what the device still sends is read and
// dropped until the device closes its end, for at most this long.
constexpr int orderly_close_ms = 2000;

} // namespace

std::optional<QHostAddress> listen_address(const QString &text, QString *error)
{
    const QHostAddress literal(text);
    if (!literal.isNull())
        return literal;
    if (!is_host_name(text)) {
        *error = QStringLiteral("--listen: not an IP address or a host name: %1").arg(text);
        return std::nullopt;
    }
    System_Resolver resolver;
    QEventLoop loop;
    QList<QHostAddress> found;
    QString failure;
    QObject::connect(&resolver, &Host_Resolver::found, &loop,
                     [&](const QList<QHostAddress> &addresses, const QString &why) {
                         found = addresses;
                         failure = why;
                         loop.quit();
                     });
    resolver.look_up(text);
    loop.exec();
    found = ipv4_first(found);
    if (found.isEmpty()) {
        *error = QStringLiteral("--listen: %1 does not resolve: %2")
                     .arg(text, failure.isEmpty() ? QStringLiteral("no address") : failure);
        return std::nullopt;
    }
    return found.first();
}

bool Pc_Server::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (server.listen(address, port))
        return true;
    *error = server.errorString();
    return false;
}

bool Pc_Server::wait_for_device(int timeout_ms)
{
    close();
    const QDeadlineTimer deadline(timeout_ms);
    while (!server.hasPendingConnections()) {
        if (stop() || deadline.hasExpired())
            return false;
        server.waitForNewConnection(int(qBound<qint64>(1, deadline.remainingTime(), qint64(wait_slice_ms))));
    }
    socket = server.nextPendingConnection();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    server.close();
    return true;
}

QString Pc_Server::device() const
{
    return socket ? socket->peerAddress().toString() : QString();
}

bool Pc_Server::connected() const
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

bool Pc_Server::more_waiting() const
{
    if (!socket)
        return false;
    int unread = 0;
    return socket->bytesAvailable() > 0
           || (::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0);
}

bool Pc_Server::send(const Message &record)
{
    const QByteArray encoded = struct_toarray(record);
    socket->write(size_tobytes(quint32(encoded.size())) + encoded);
    const QDeadlineTimer deadline(send_time_limit_ms);
    while (socket->bytesToWrite() > 0) {
        if (stop() || deadline.hasExpired() || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        socket->waitForBytesWritten(wait_slice_ms);
    }
    return true;
}

bool Pc_Server::receive(Message *record, int timeout_ms, const std::function<void(qint64, qint64)> &progress)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (socket && !deadline.hasExpired() && !stop()) {
        if (socket->bytesAvailable() >= 4) {
            const quint32 size = size_frombytes(socket->peek(4));
            if (size > max_record_size)
                return false;
            if (socket->bytesAvailable() >= 4 + qint64(size)) {
                socket->read(4);
                if (progress && size > 1024 * 1024)
                    progress(size, size);
                return decode_complete_record(socket->read(size), record);
            }
            if (progress && size > 1024 * 1024)
                progress(socket->bytesAvailable() - 4, size);
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        socket->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), qint64(wait_slice_ms))));
    }
    return false;
}

void Pc_Server::close()
{
    if (!socket)
        return;
    if (socket->state() == QAbstractSocket::ConnectedState
        && ::shutdown(int(socket->socketDescriptor()), SHUT_WR) == 0) {
        const QDeadlineTimer deadline(orderly_close_ms);
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket->readAll();
            socket->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), qint64(wait_slice_ms))));
        }
    }
    socket->abort();
    delete socket;
    socket = nullptr;
}
