#include "device_link.h"

#include "3_pc_link/pc_address.h"
#include "3_pc_link/system_resolver.h"

#include <QEventLoop>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The device never sends more than a picture of the largest sensor mode.
constexpr quint32 max_record_size = 256 * 1024 * 1024;

// A record larger than this is told of as it comes.
constexpr quint32 large_record_bytes = 1024 * 1024;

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
    // Asked before the console's work begins, so waited for here.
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

Device_Link::Device_Link(QObject *parent)
    : QObject(parent)
    , stream(max_record_size)
{
    connect(&server, &QTcpServer::newConnection, this, &Device_Link::take_connection);
    close_time.setSingleShot(true);
    connect(&close_time, &QTimer::timeout, this, &Device_Link::end_connection);
}

// The server deletes the socket, which says its end to no one then.
Device_Link::~Device_Link()
{
    if (socket)
        socket->disconnect(this);
}

bool Device_Link::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (server.listen(address, port))
        return true;
    *error = server.errorString();
    return false;
}

QString Device_Link::families_listened_on() const
{
    if (!server.isListening())
        return QString();
    const int descriptor = int(server.socketDescriptor());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QString();
    if (address.ss_family == AF_INET)
        return QStringLiteral("IPv4");
    int v6_only = 0;
    length = sizeof v6_only;
    if (::getsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &length) == 0 && v6_only == 0)
        return QStringLiteral("IPv6 and IPv4");
    return QStringLiteral("IPv6");
}

void Device_Link::take_connection()
{
    if (socket || !server.hasPendingConnections())
        return;
    socket = server.nextPendingConnection();
    server.close();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &Device_Link::read_records);
    connect(socket, &QTcpSocket::disconnected, this, &Device_Link::lose_device);
    emit device_connected();
}

bool Device_Link::connected() const
{
    return socket && !closing && socket->state() == QAbstractSocket::ConnectedState;
}

QString Device_Link::device() const
{
    if (!socket)
        return QString();
    const QHostAddress peer = socket->peerAddress();
    bool ipv4 = false;
    const quint32 ipv4_address = peer.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(ipv4_address).toString() : peer.toString();
}

bool Device_Link::more_waiting() const
{
    if (!socket)
        return false;
    int unread = 0;
    return stream.buffered() > 0 || socket->bytesAvailable() > 0
           || (::ioctl(int(socket->socketDescriptor()), FIONREAD, &unread) == 0 && unread > 0);
}

bool Device_Link::send(const Message &record)
{
    if (!connected())
        return false;
    const QByteArray encoded = struct_toarray(record);
    const QByteArray framed = size_tobytes(quint32(encoded.size())) + encoded;
    if (socket->write(framed) != framed.size())
        return false;
    socket->flush();
    return true;
}

void Device_Link::read_records()
{
    if (closing) {
        socket->readAll();
        return;
    }
    stream.append(socket->readAll());
    take_records();
}

// Each record is handled before the next is taken; a handler that closes
// the link ends the taking.
void Device_Link::take_records()
{
    QByteArray encoded;
    while (socket && !closing) {
        switch (stream.take(&encoded)) {
        case Record_Stream::Next::record: {
            if (encoded.size() > int(large_record_bytes))
                emit progress(encoded.size(), encoded.size());
            Message record;
            if (decode_complete_record(encoded, &record))
                emit record_arrived(record);
            break;
        }
        case Record_Stream::Next::need_more:
            if (stream.announced() > large_record_bytes)
                emit progress(stream.buffered() - length_prefix_size, stream.announced());
            return;
        case Record_Stream::Next::too_large:
            // No device sends that: the stream is broken, and what follows
            // would only pile up.
            drop_socket();
            emit device_gone();
            return;
        }
    }
}

void Device_Link::lose_device()
{
    if (closing) {
        end_connection();
        return;
    }
    if (socket->isReadable())
        stream.append(socket->readAll());
    take_records();
    // A handler of the last records may have ended the link already.
    if (!socket || closing)
        return;
    drop_socket();
    emit device_gone();
}

void Device_Link::close_in_order()
{
    server.close();
    if (closing)
        return;
    if (!socket) {
        emit closed();
        return;
    }
    closing = true;
    socket->flush();
    if (socket->state() != QAbstractSocket::ConnectedState
        || ::shutdown(int(socket->socketDescriptor()), SHUT_WR) != 0) {
        end_connection();
        return;
    }
    socket->readAll();
    close_time.start(orderly_close_ms);
}

void Device_Link::end_connection()
{
    close_time.stop();
    drop_socket();
    closing = false;
    emit closed();
}

// Deleted later: it may be in the middle of emitting a signal.
void Device_Link::drop_socket()
{
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
    stream.clear();
}
