#include "3_pc_link/pc_writer.h"

#include "1_ground/counters.h"
#include "1_ground/log.h"

#include <QDebug>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What goes through Qt's write buffer after the kernel's is full: a piece at
// a time, so that it never holds a second copy of a picture.
constexpr qint64 qt_piece_size = 256 * 1024;

} // namespace

Pc_Writer::Pc_Writer(qint64 max_queue_bytes, QObject *parent)
    : QObject(parent)
    , outgoing(max_queue_bytes)
{
}

Pc_Writer::~Pc_Writer()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// A status record goes out from here when nothing waits before it. Its log
// lines are written on the link thread, so that formatting them never holds
// up the serial thread's next frame; they go there in one ordered stream, a
// record's own lines before it can be written by anyone, its "poslano" after.
// Under the lock only the queue and the write: what the write did is told,
// logged and signalled once the lock is free.
void Pc_Writer::send(const Message &record, bool reply, const Picture_File &picture)
{
    const qint64 payload_size = picture.is_open() ? picture.size() : -1;
    const QByteArray header = encode_record_header(record, payload_size);
    const bool small = !picture.is_open() && header.size() + record.data.size() < Compressed_Size_Log::beside_from;
    const bool logging = debug_log_enabled();
    if (logging)
        log_on_the_link_thread(record, payload_size, header, picture, small);
    const quint64 ticket = small ? 0 : compressed_sizes.report(header, record.data, picture);
    Outgoing_Queue::Dropped dropped;
    {
        const QMutexLocker locked(&lock);
        if (reply)
            outgoing.push_reply(header, record.data, &dropped, ticket, picture);
        else
            outgoing.push_status(header + record.data, &dropped, ticket);
        publish_queue_size();
    }
    for (quint64 gone : dropped.tickets)
        compressed_sizes.record_gone(gone);
    Written_Out out;
    Stop stop = Stop::empty;
    if (!reply) {
        while ((stop = drain_step(false, nullptr, &out)) == Stop::progress) {
        }
    }
    tell(out, logging);
    if (!dropped.empty()) {
        qWarning().noquote() << "fronta pro pc plna, zprava zahozena:" << Outgoing_Queue::describe(dropped);
        for (const auto &type : dropped.types)
            count(Counter::dropped_queue_full, type.second);
    }
    if (stop == Stop::kernel_full || stop == Stop::reply_next || stop == Stop::failed)
        call_the_link();
}

// What writes did under the lock, told once it is free.
void Pc_Writer::tell(const Written_Out &out, bool logging)
{
    for (quint64 gone : out.gone_tickets)
        compressed_sizes.record_gone(gone);
    if (!out.unreadable.isEmpty())
        qWarning().noquote() << "nelze precist" << out.unreadable;
    // A picture is taken once it has gone back to the PC whole.
    count(Counter::pictures_taken, out.pictures_sent);
    count(Counter::pictures_failed, out.pictures_lost);
    if (logging)
        log_written(out.records);
    for (int i = 0; i < out.replies; ++i)
        emit reply_sent();
}

void Pc_Writer::log_written(int records)
{
    if (records > 0) {
        Log_Entry entry;
        entry.sent = records;
        queue_log(std::move(entry));
    }
}

void Pc_Writer::log_on_the_link_thread(const Message &record, qint64 payload_size, const QByteArray &header,
                                       const Picture_File &picture, bool small)
{
    Log_Entry entry;
    entry.record = record;
    entry.payload_size = payload_size;
    entry.header = header;
    entry.picture = picture;
    entry.small = small;
    entry.dump = true;
    queue_log(std::move(entry));
}

// One ordered queue of lines for the link thread, which is woken only when
// the queue was empty. Entries beyond the bound are left out, and said so: a
// burst at the UART's full rate must not grow the daemon.
void Pc_Writer::queue_log(Log_Entry entry)
{
    bool was_empty = false;
    {
        const QMutexLocker locked(&log_lock);
        if (log_queue.size() >= size_t(max_records_waiting_for_log)) {
            lines_left_out += entry.dump ? 1 : 0;
            return;
        }
        was_empty = log_queue.empty();
        log_queue.push_back(std::move(entry));
    }
    if (was_empty)
        QMetaObject::invokeMethod(this, &Pc_Writer::write_log, Qt::QueuedConnection);
}

void Pc_Writer::write_log()
{
    std::deque<Log_Entry> entries;
    int left_out = 0;
    {
        const QMutexLocker locked(&log_lock);
        entries.swap(log_queue);
        std::swap(left_out, lines_left_out);
    }
    if (left_out > 0)
        qDebug() << "vypis zprav vynechan, log nestiha; zprav:" << left_out;
    for (const Log_Entry &entry : entries) {
        if (entry.dump) {
            printoutmessage(entry.record, entry.payload_size);
            qDebug() << "velikost pred "
                     << entry.header.size() + (entry.picture.is_open() ? entry.payload_size : entry.record.data.size());
            if (entry.small)
                compressed_sizes.report(entry.header, entry.record.data, entry.picture);
        }
        for (int i = 0; i < entry.sent; ++i)
            qDebug() << "poslano";
    }
}

bool Pc_Writer::has_room_for_reply(qint64 size) const
{
    const qint64 queued = queued_reply_bytes.load();
    return queued_picture_files.load() < max_queued_picture_files
           && (queued == 0 || queued + size <= outgoing.max_memory() - min_status_room);
}

bool Pc_Writer::empty() const
{
    const QMutexLocker locked(&lock);
    return outgoing.empty();
}

size_t Pc_Writer::queued_records() const
{
    const QMutexLocker locked(&lock);
    return outgoing.size();
}

bool Pc_Writer::connected(qintptr socket_descriptor, int *error)
{
    const QMutexLocker locked(&lock);
    descriptor = ::fcntl(int(socket_descriptor), F_DUPFD_CLOEXEC, 0);
    *error = descriptor < 0 ? errno : 0;
    qt_buffer_in_use = false;
    failure.clear();
    return descriptor >= 0;
}

int Pc_Writer::tcp_state() const
{
    const QMutexLocker locked(&lock);
    tcp_info info {};
    socklen_t size = sizeof info;
    if (descriptor < 0 || ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    return info.tcpi_state;
}

void Pc_Writer::disconnected()
{
    const QMutexLocker locked(&lock);
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    qt_buffer_in_use = false;
    outgoing.restart_cut_record();
}

QByteArray Pc_Writer::write()
{
    link_called = false;
    QByteArray piece;
    Written_Out out;
    while (drain_step(true, &piece, &out) == Stop::progress) {
    }
    tell(out, debug_log_enabled());
    return piece;
}

void Pc_Writer::qt_buffer_written()
{
    const QMutexLocker locked(&lock);
    qt_buffer_in_use = false;
}

QString Pc_Writer::take_failure()
{
    const QMutexLocker locked(&lock);
    QString why;
    why.swap(failure);
    return why;
}

void Pc_Writer::call_the_link()
{
    if (!link_called.exchange(true))
        emit needs_the_link();
}

// One write, the lock held: the front's next bytes, as much as the kernel
// takes. The serial thread writes status records only; a reply in front is
// the link thread's to write.
Pc_Writer::Stop Pc_Writer::drain_step(bool replies_too, QByteArray *piece_for_qt, Written_Out *out)
{
    const QMutexLocker locked(&lock);
    if (outgoing.empty())
        return Stop::empty;
    if (descriptor < 0)
        return Stop::no_connection;
    if (qt_buffer_in_use)
        return Stop::qt_busy;
    if (!replies_too && !outgoing.front_is_packed())
        return Stop::reply_next;
    const Outgoing_Queue::Next next = outgoing.next(write_slice);
    const qint64 sent = write_directly(next, out);
    if (sent < 0)
        return Stop::failed;
    if (sent > 0)
        record_written(outgoing.written(sent), out);
    if (sent == next.size)
        return Stop::progress;
    if (piece_for_qt)
        hand_a_piece_to_qt(piece_for_qt, out);
    return Stop::kernel_full;
}

qint64 Pc_Writer::write_directly(const Outgoing_Queue::Next &next, Written_Out *out)
{
    ssize_t sent;
    do {
        if (next.bytes) {
            sent = ::send(descriptor, next.bytes, size_t(next.size),
                          MSG_NOSIGNAL | MSG_DONTWAIT | (next.more_of_the_record ? MSG_MORE : 0));
        } else {
            off_t offset = off_t(next.file_offset);
            sent = ::sendfile(descriptor, next.file, &offset, size_t(next.size));
            if (sent == 0) {
                abandon_unreadable_picture(QStringLiteral("the file ends early"), out);
                return -1;
            }
        }
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        return qMax<qint64>(0, sent);
    const int error = errno;
    // sendfile says EINVAL or EIO for the file, the socket's errors are the connection's.
    if (next.file >= 0 && (error == EIO || error == EINVAL || error == ESPIPE))
        abandon_unreadable_picture(qt_error_string(error), out);
    else
        end_connection(qt_error_string(error));
    return -1;
}

// The kernel's buffer is full: Qt's socket takes the next piece and says when
// it has written it; until then nothing is written past it.
void Pc_Writer::hand_a_piece_to_qt(QByteArray *piece, Written_Out *out)
{
    qint64 size = 0;
    QByteArray chunk;
    const char *bytes = outgoing.next_bytes(qt_piece_size, &size, &chunk);
    if (size == 0) {
        abandon_unreadable_picture(qt_error_string(errno), out);
        return;
    }
    *piece = bytes == chunk.constData() ? chunk.left(int(size)) : QByteArray(bytes, int(size));
    qt_buffer_in_use = true;
    record_written(outgoing.written(size), out);
}

// Records gone out whole, for the "poslano" lines, and the ticket and the
// reply signal, for once the lock is free.
void Pc_Writer::record_written(const Outgoing_Queue::Written &written, Written_Out *out)
{
    if (written.ticket)
        out->gone_tickets.push_back(written.ticket);
    publish_queue_size();
    if (written.reply)
        ++out->replies;
    if (written.picture)
        ++out->pictures_sent;
    out->records += written.records;
}

// The connection is shut down here, from whichever thread: Qt's socket sees
// it end and the link reconnects as after any drop.
void Pc_Writer::end_connection(const QString &why)
{
    failure = why;
    ::shutdown(descriptor, SHUT_RDWR);
}

// A picture whose file no longer reads cannot be finished on this connection,
// whose stream has its header already: the picture goes, the connection is renewed.
void Pc_Writer::abandon_unreadable_picture(const QString &why, Written_Out *out)
{
    out->unreadable = QStringLiteral("%1: %2").arg(outgoing.front_file().name(), why);
    outgoing.abandon_front();
    publish_queue_size();
    ++out->replies;
    ++out->pictures_lost;
    end_connection(why);
}

void Pc_Writer::publish_queue_size()
{
    queued_reply_bytes.store(outgoing.reply_memory());
    queued_picture_files.store(outgoing.files());
    set_reading(Counter::queued_records, qint64(outgoing.size()));
    set_reading(Counter::queued_bytes, qint64(outgoing.memory()));
}
