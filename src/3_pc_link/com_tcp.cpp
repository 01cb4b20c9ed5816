#include "3_pc_link/com_tcp.h"

#include "1_ground/counters.h"
#include "1_ground/log.h"
#include "3_pc_link/system_resolver.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

constexpr int connect_attempt_ms = 1000;

// The debug stream's list form, "(QHostAddress(...), QHostAddress(...))",
// set out item by item: Qt 6's stream writes the container's name before it.
QString address_list_text(const QList<QHostAddress> &addresses)
{
    QStringList items;
    for (const QHostAddress &address : addresses) {
        QString item;
        QDebug(&item).nospace() << address;
        items.append(item);
    }
    return QLatin1Char('(') + items.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

bool detect_dead_peer(qintptr descriptor)
{
    const int fd = int(descriptor);
    const auto set = [fd](int level, int option, int value) {
        return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
    };
    return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, tcp_keepalive_idle_s)
           && set(IPPROTO_TCP, TCP_KEEPINTVL, tcp_keepalive_interval_s)
           && set(IPPROTO_TCP, TCP_KEEPCNT, tcp_keepalive_probes)
           && set(IPPROTO_TCP, TCP_USER_TIMEOUT, tcp_unacknowledged_limit_ms);
}

Com_Tcp::Com_Tcp(const Network &network, Host_Resolver *resolver)
    : network(network)
{
    qInfo() << "tcp vlakno deskriptor";
    socket = new QTcpSocket(this);
    pc_address = new Pc_Address(network.destination_address, resolver ? resolver : new System_Resolver, this);
    connect(pc_address, &Pc_Address::ready, this, &Com_Tcp::try_addresses);
    // A name that does not resolve is one failed attempt, and the next follows
    // as after any other.
    connect(pc_address, &Pc_Address::failed, this, &Com_Tcp::connect_to_host);
    writer = new Pc_Writer(network.max_outgoing_queue_bytes, this);
    partial_record_timer = new QTimer(this);
    partial_record_timer->setSingleShot(true);
    attempt_timer = new QTimer(this);
    attempt_timer->setSingleShot(true);
    attempt_deadline = new QTimer(this);
    attempt_deadline->setSingleShot(true);
    attempt_deadline->setInterval(connect_attempt_ms);
    next_address_timer = new QTimer(this);
    next_address_timer->setSingleShot(true);

    connect(socket, &QTcpSocket::readyRead, this, &Com_Tcp::receive_data);
    connect(socket, &QTcpSocket::connected, this, &Com_Tcp::connected_to_pc);
    connect(socket, &QTcpSocket::stateChanged, this, &Com_Tcp::socket_state_changed);
    connect(socket, &QTcpSocket::bytesWritten, this, &Com_Tcp::write_outgoing);
    connect(writer, &Pc_Writer::needs_the_link, this, &Com_Tcp::write_outgoing, Qt::QueuedConnection);
    connect(writer, &Pc_Writer::reply_sent, this, &Com_Tcp::reply_sent);
    connect(partial_record_timer, &QTimer::timeout, this, &Com_Tcp::partial_record_timed_out);
    connect(attempt_timer, &QTimer::timeout, this, &Com_Tcp::start_attempt);
    connect(attempt_deadline, &QTimer::timeout, this, &Com_Tcp::give_up_address);
    connect(next_address_timer, &QTimer::timeout, this, &Com_Tcp::try_next_address);
    // Queued: the first attempt runs on the link's own thread, once it runs.
    connect(this, &Com_Tcp::connect_tcp, this, &Com_Tcp::connect_to_host, Qt::QueuedConnection);
    emit connect_tcp();
}

// The one way into a connection, at start, after a failed attempt and after
// a drop alike: the next attempt starts a second after the last one started,
// however that one ended, so that a PC that accepts and closes at once is not
// hammered.
void Com_Tcp::connect_to_host()
{
    if (socket->state() != QAbstractSocket::UnconnectedState || attempt_timer->isActive())
        return;
    const qint64 since_last = last_attempt.isValid() ? last_attempt.elapsed() : connect_attempt_ms;
    attempt_timer->start(int(qMax<qint64>(0, connect_attempt_ms - since_last)));
}

void Com_Tcp::start_attempt()
{
    log_addresses_if_changed();
    last_attempt.start();
    pc_address->find();
}

// An attempt goes through the PC's addresses in turn, each with its own
// bounded connect, until one answers.
void Com_Tcp::try_addresses(const QList<QHostAddress> &addresses)
{
    addresses_to_try = addresses;
    for (auto failure = address_failures.begin(); failure != address_failures.end();) {
        if (addresses.contains(QHostAddress(failure.key())))
            ++failure;
        else
            failure = address_failures.erase(failure);
    }
    try_next_address();
}

void Com_Tcp::try_next_address()
{
    address_in_trial = addresses_to_try.takeFirst();
    address_timed_out = false;
    socket->connectToHost(address_in_trial, network.port, QIODevice::ReadWrite);
    attempt_deadline->start();
}

// A PC that does not answer at all gets its second at each address.
void Com_Tcp::give_up_address()
{
    address_timed_out = true;
    socket->abort();
}

void Com_Tcp::log_addresses_if_changed()
{
    const QString addresses = address_list_text(QNetworkInterface::allAddresses());
    if (addresses == last_addresses)
        return;
    last_addresses = addresses;
    qDebug().noquote() << addresses;
}

void Com_Tcp::connected_to_pc()
{
    attempt_deadline->stop();
    connection_stood = true;
    reached_before = true;
    address_failures.clear();
    addresses_to_try.clear();
    if (pc_address->is_name() && address_in_trial != last_answered)
        qInfo().noquote() << "tcp adresa pc" << pc_address->text() + QLatin1Char(':') << address_in_trial.toString();
    last_answered = address_in_trial;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!detect_dead_peer(socket->socketDescriptor()))
        qWarning() << "tcp keepalive nelze nastavit:" << qt_error_string(errno);
    qInfo() << "tcp pripojeno";
    count(Counter::pc_connections);
    int error = 0;
    if (!writer->connected(socket->socketDescriptor(), &error)) {
        // A link that cannot write would stay up and silent: it is ended and tried again.
        drop_reason = QStringLiteral("cannot duplicate the socket's descriptor: %1").arg(qt_error_string(error));
        qWarning().noquote() << "tcp deskriptor nelze zdvojit:" << qt_error_string(error);
        socket->abort();
        return;
    }
    emit pc_connected();
    write_outgoing();
}

void Com_Tcp::socket_state_changed(QAbstractSocket::SocketState state)
{
    if (state != QAbstractSocket::UnconnectedState)
        return;
    attempt_deadline->stop();
    if (connection_stood) {
        connection_stood = false;
        connection_lost();
    } else {
        log_failed_address();
        // The next address from the event loop, not inside the socket's own signal.
        if (!addresses_to_try.isEmpty()) {
            next_address_timer->start(0);
            return;
        }
    }
    connect_to_host();
}

// An absent PC is reported when an address first fails, and again only when
// its reason changes: weeks of refusals would otherwise bury the log.
void Com_Tcp::log_failed_address()
{
    const QString error = address_timed_out ? QStringLiteral("no answer within %1 ms").arg(connect_attempt_ms)
                                            : socket->errorString();
    QString &last_error = address_failures[address_in_trial.toString()];
    if (error == last_error)
        return;
    last_error = error;
    const QString host = address_in_trial.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address_in_trial.toString())
                             : address_in_trial.toString();
    const QString address = QStringLiteral("%1:%2:").arg(host).arg(network.port);
    // The PC's software comes and goes (a console started for one command):
    // once it has been reached, its refusal is no fault of the board's.
    if (reached_before && !address_timed_out && socket->error() == QAbstractSocket::ConnectionRefusedError)
        qCInfo(notice_log).noquote() << "tcp nelze pripojit" << address << error;
    else
        qWarning().noquote() << "tcp nelze pripojit" << address << error;
}

// Ours when the daemon ended the connection, the writer's when a write
// failed, else what the socket saw: the PC's close tells from its reset by
// the connection's state, since Qt reports both as a close.
QString Com_Tcp::lost_reason()
{
    if (drop_reason.isEmpty())
        drop_reason = writer->take_failure();
    if (!drop_reason.isEmpty())
        return drop_reason;
    if (socket->error() == QAbstractSocket::RemoteHostClosedError)
        return writer->tcp_state() == TCP_CLOSE_WAIT ? QStringLiteral("closed by the PC")
                                                     : QStringLiteral("reset by the PC");
    return socket->errorString();
}

void Com_Tcp::connection_lost()
{
    qInfo().noquote() << "tcp odpojeno:" << lost_reason();
    drop_reason.clear();
    partial_record_timer->stop();
    if (socket->isReadable())
        incoming.append(socket->readAll());
    if (incoming.buffered() > 0) {
        qWarning() << "spojeni ztraceno uprostred zpravy, zahozeno bajtu:" << incoming.buffered();
        count(Counter::dropped_partial);
    }
    incoming.clear();
    // Bytes still buffered for the old connection must never start the new one.
    socket->abort();
    writer->disconnected();
    emit pc_lost();
}

void Com_Tcp::drop_connection(const QString &why)
{
    drop_reason = why;
    socket->abort();
}

void Com_Tcp::send_remaining(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (socket->state() == QAbstractSocket::ConnectedState && (!writer->empty() || socket->bytesToWrite() > 0)
           && !deadline.hasExpired()) {
        write_outgoing();
        socket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (!writer->empty())
        qWarning() << "konec: zprav pro pc neodeslano:" << writer->queued_records();
    attempt_timer->stop();
    attempt_deadline->stop();
    next_address_timer->stop();
    socket->disconnect(this);
    socket->disconnectFromHost();
}

// Every whole record that has come is taken, in order; a partial one waits
// for its rest, within its deadline.
void Com_Tcp::receive_data()
{
    incoming.append(socket->readAll());
    QByteArray encoded;
    bool taken_any = false;
    for (;;) {
        const Record_Stream::Next next = incoming.take(&encoded);
        if (next == Record_Stream::Next::need_more)
            break;
        if (next == Record_Stream::Next::too_large) {
            const quint32 announced = incoming.announced();
            qWarning() << "prilis velka zprava:" << announced << "bajtu, spojeni se obnovi";
            count(Counter::dropped_oversized);
            // Counted once: its prefix is not also a record cut off by the drop.
            incoming.clear();
            drop_connection(QStringLiteral("record of %1 bytes announced, over the bound").arg(announced));
            return;
        }
        dispatch(encoded);
        taken_any = true;
    }
    if (incoming.buffered() == 0)
        partial_record_timer->stop();
    else
        time_the_partial_record(taken_any || !partial_record_timer->isActive());
}

// Timed from the record's first byte, however the rest trickles in; its
// deadline grows once its prefix says how long it is.
void Com_Tcp::time_the_partial_record(bool new_record)
{
    if (new_record)
        partial_record_since.start();
    const qint64 at_least_rate_ms = qint64(incoming.announced()) * 1000 / network.min_record_bytes_per_s;
    partial_record_deadline_ms = int(qMax<qint64>(network.partial_record_timeout_ms, at_least_rate_ms));
    partial_record_timer->start(int(qMax<qint64>(0, partial_record_deadline_ms - partial_record_since.elapsed())));
}

void Com_Tcp::dispatch(const QByteArray &encoded)
{
    Message sent_message;
    if (!decode_complete_record(encoded, &sent_message)) {
        qWarning() << "neuplna zprava zahozena, bajtu:" << encoded.size();
        count(Counter::dropped_incomplete);
        return;
    }
    if (sent_message.type != picture_request_type) {
        emit send_message_to_uC_signal(sent_message);
        return;
    }
    const qint64 cost = held_bytes(sent_message);
    if (picture_request_bytes_in_flight.fetch_add(cost) + cost > max_picture_request_bytes_in_flight) {
        picture_request_bytes_in_flight -= cost;
        qWarning() << "prilis mnoho cekajicich snimku, zadost zahozena";
        count(Counter::refused_requests);
        return;
    }
    emit render_new_image(sent_message);
}

void Com_Tcp::picture_request_taken(const Message &request)
{
    picture_request_bytes_in_flight -= held_bytes(request);
}

void Com_Tcp::partial_record_timed_out()
{
    qWarning() << "zbytek zpravy neprisel, neuplna zprava zahozena, spojeni se obnovi; bajtu:"
               << incoming.buffered() << "po" << partial_record_deadline_ms << "ms";
    count(Counter::dropped_partial);
    incoming.clear();
    drop_connection(QStringLiteral("the rest of a record did not come within %1 ms").arg(partial_record_deadline_ms));
}

// Called from the serial thread as well as from this one: the writer is
// safe from any thread.
void Com_Tcp::send_message_to_pc(Message message)
{
    writer->send(message, false, Picture_File());
}

void Com_Tcp::send_reply_to_pc(Message message, Picture_File picture)
{
    writer->send(message, true, picture);
    write_outgoing();
}

bool Com_Tcp::has_room_for_reply(qint64 size) const
{
    return writer->has_room_for_reply(size);
}

// Qt's buffer, once it holds a piece, goes first: it says when it has written it.
void Com_Tcp::write_outgoing()
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
        return;
    writer->qt_buffer_written();
    const QByteArray piece = writer->write();
    if (!piece.isEmpty())
        socket->write(piece);
    const QString failure = writer->take_failure();
    if (!failure.isEmpty()) {
        drop_reason = failure;
        socket->abort();
    }
}
