#include "pc_server.h"

#include <QDeadlineTimer>

namespace {

// The device never sends more than a picture of the largest sensor mode.
constexpr quint32 max_record_size = 256 * 1024 * 1024;

} // namespace

bool Pc_Server::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (server.listen(address, port))
        return true;
    *error = server.errorString();
    return false;
}

bool Pc_Server::wait_for_device(int timeout_ms)
{
    if (!server.waitForNewConnection(timeout_ms))
        return false;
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

bool Pc_Server::send(const Message &record)
{
    const QByteArray encoded = struct_toarray(record);
    socket->write(size_tobytes(quint32(encoded.size())) + encoded);
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(5000))
            return false;
    }
    return true;
}

bool Pc_Server::receive(Message *record, int timeout_ms, const std::function<void(qint64, qint64)> &progress)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (socket && !deadline.hasExpired()) {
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
        socket->waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 200)));
    }
    return false;
}
