/*
 * Holds one connection from the daemon at a time, writes the script's records to it and turns the
 * bytes that come back into signals. Three members steer this: being_dropped holds back sending
 * until the next connection is accepted, not_reading leaves the bytes in the socket, and
 * drop_over_bytes lets receive() drop the link itself. A silence outlasts a reconnection, while
 * being_dropped ends with it.
 */
#include "scripted_pc.h"

#include "fake_pc.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// What the PC's socket buffers while it does not read: the kernel's buffers
// fill behind it, and the daemon's queue takes the rest.
constexpr qint64 silent_read_buffer = 64 * 1024;
// Waiting for the daemon's last bytes, this much at a time.
constexpr int read_wait_ms = 100;

} // namespace

Scripted_Pc::Scripted_Pc()
{
    connect(&server, &QTcpServer::newConnection, this, &Scripted_Pc::accept);
}

bool Scripted_Pc::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

bool Scripted_Pc::connected() const
{
    return pc && pc->state() == QAbstractSocket::ConnectedState && !being_dropped;
}

void Scripted_Pc::accept()
{
    QTcpSocket *next = server.nextPendingConnection();
    if (pc) {
        // Cut off before it is deleted, so that a late readyRead of the old socket cannot run
        // receive() on the new one.
        pc->disconnect(this);
        pc->deleteLater();
    }
    pc = next;
    ++accepted;
    incoming.clear();
    being_dropped = false;
    // A daemon that connects again during a silence must meet the same small buffer; 0 means no
    // limit.
    pc->setReadBufferSize(not_reading ? silent_read_buffer : 0);
    connect(pc, &QTcpSocket::readyRead, this, &Scripted_Pc::receive);
    emit accepted_connection();
}

void Scripted_Pc::send(const Message &record)
{
    if (connected())
        pc->write(framed(struct_toarray(record)));
}

void Scripted_Pc::send_raw(const QByteArray &bytes)
{
    if (connected())
        pc->write(bytes);
}

void Scripted_Pc::send_part_and_drop(const Message &record, int bytes)
{
    if (!connected())
        return;
    pc->write(framed(struct_toarray(record)).left(bytes));
    drop();
}

// Needs a connection, which send_part_and_drop() checks for first. The signal goes out before the
// state changes, so its listeners run while connected() still holds. Any drop still pending for a
// large record is used up by this one.
void Scripted_Pc::drop()
{
    emit dropping();
    being_dropped = true;
    drop_over_bytes = 0;
    pc->flush();
    pc->disconnectFromHost();
}

void Scripted_Pc::drop_at_a_record_over(qint64 bytes)
{
    drop_over_bytes = bytes;
}

void Scripted_Pc::stop_reading()
{
    not_reading = true;
    if (pc)
        pc->setReadBufferSize(silent_read_buffer);
}

void Scripted_Pc::read_again()
{
    not_reading = false;
    if (pc) {
        pc->setReadBufferSize(0);
        // Bytes that came during the silence have already had their readyRead, so they are fetched
        // here without waiting for another.
        receive();
    }
}

void Scripted_Pc::receive()
{
    if (!pc || not_reading)
        return;
    incoming.append(pc->readAll());
    // Tested before records are taken, on the announced length, so that the drop need not wait for
    // the whole record.
    if (drop_over_bytes > 0 && incoming.buffered() > length_prefix_size && incoming.announced() > drop_over_bytes) {
        drop();
        return;
    }
    QByteArray encoded;
    Record_Stream::Next next;
    while ((next = incoming.take(&encoded)) == Record_Stream::Next::record) {
        Message record;
        if (decode_complete_record(encoded, &record))
            emit record_received(record);
        else
            emit malformed_received();
    }
    if (next == Record_Stream::Next::too_large) {
        emit malformed_received();
        // The rest of the stream cannot be split into records once a length is refused, so all
        // that is buffered goes.
        incoming.clear();
    }
}

bool Scripted_Pc::read_until_closed(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    read_again();
    while (pc && pc->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        pc->waitForReadyRead(read_wait_ms);
        receive();
    }
    // The connection may close with bytes still unread in the socket's buffer; this last call
    // takes them.
    if (pc)
        receive();
    return pc && pc->state() == QAbstractSocket::UnconnectedState;
}
