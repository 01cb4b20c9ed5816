#include "pc_writer.h"

#include "health.h"
#include "log.h"

#include <QDebug>

#include <cerrno>
#include <fcntl.h>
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
void Pc_Writer::send(const Message &record, bool reply, const Picture_File &picture)
{
    const qint64 payload_size = picture.is_open() ? picture.size() : -1;
    const QByteArray header = encode_record_header(record, payload_size);
    const bool small = !picture.is_open() && header.size() + record.data.size() < Compressed_Size_Log::beside_from;
    const bool logging = debug_log_enabled();
    if (logging)
        log_on_the_link_thread(record, payload_size, header, picture, small);
    Outgoing_Queue::Dropped dropped;
    {
        const QMutexLocker locked(&lock);
        const quint64 ticket = small ? 0 : compressed_sizes.report(header, record.data, picture);
        if (reply)
            outgoing.push_reply(header, record.data, &dropped, ticket, picture);
        else
            outgoing.push_status(header + record.data, &dropped, ticket);
        for (quint64 gone : dropped.tickets)
            compressed_sizes.record_gone(gone);
        publish_queue_size();
    }
    int written = 0;
    Stop stop = Stop::empty;
    if (!reply) {
        while ((stop = drain_step(false, nullptr, &written)) == Stop::progress) {
        }
    }
    if (logging)
        log_written(written);
    if (!dropped.empty()) {
        qWarning().noquote() << "fronta pro pc plna, zprava zahozena:" << Outgoing_Queue::describe(dropped);
        for (const auto &type : dropped.types)
            health().dropped_queue_full += quint64(type.second);
    }
    if (stop == Stop::kernel_full || stop == Stop::reply_next || stop == Stop::failed)
        call_the_link();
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
    return queued == 0 || queued + size <= outgoing.max_memory() - min_status_room;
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

void Pc_Writer::connected(qintptr socket_descriptor)
{
    const QMutexLocker locked(&lock);
    descriptor = ::fcntl(int(socket_descriptor), F_DUPFD_CLOEXEC, 0);
    qt_buffer_in_use = false;
    failure.clear();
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
    int written = 0;
    while (drain_step(true, &piece, &written) == Stop::progress) {
    }
    if (debug_log_enabled())
        log_written(written);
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
Pc_Writer::Stop Pc_Writer::drain_step(bool replies_too, QByteArray *piece_for_qt, int *written)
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
    const qint64 sent = write_directly(next);
    if (sent < 0)
        return Stop::failed;
    if (sent > 0)
        *written += record_written(outgoing.written(sent));
    if (sent == next.size)
        return Stop::progress;
    if (piece_for_qt)
        *written += hand_a_piece_to_qt(piece_for_qt);
    return Stop::kernel_full;
}

qint64 Pc_Writer::write_directly(const Outgoing_Queue::Next &next)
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
                abandon_unreadable_picture(QStringLiteral("the file ends early"));
                return -1;
            }
        }
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        return qMax<qint64>(0, sent);
    const int error = errno;
    // sendfile says EINVAL or EIO for the file, the socket's errors are the connection's.
    if (next.file >= 0 && (error == EIO || error == EINVAL || error == ESPIPE))
        abandon_unreadable_picture(qt_error_string(error));
    else
        end_connection(qt_error_string(error));
    return -1;
}

// The kernel's buffer is full: Qt's socket takes the next piece and says when
// it has written it; until then nothing is written past it.
int Pc_Writer::hand_a_piece_to_qt(QByteArray *piece)
{
    qint64 size = 0;
    QByteArray chunk;
    const char *bytes = outgoing.next_bytes(qt_piece_size, &size, &chunk);
    if (size == 0) {
        abandon_unreadable_picture(qt_error_string(errno));
        return 0;
    }
    *piece = bytes == chunk.constData() ? chunk.left(int(size)) : QByteArray(bytes, int(size));
    qt_buffer_in_use = true;
    return record_written(outgoing.written(size));
}

// How many records went out whole, for the "poslano" lines the caller writes
// once the lock is free.
int Pc_Writer::record_written(const Outgoing_Queue::Written &written)
{
    compressed_sizes.record_gone(written.ticket);
    publish_queue_size();
    if (written.reply)
        emit reply_sent();
    return written.records;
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
void Pc_Writer::abandon_unreadable_picture(const QString &why)
{
    qWarning().noquote() << "nelze precist output.rgb:" << why;
    outgoing.abandon_front();
    publish_queue_size();
    emit reply_sent();
    end_connection(why);
}

void Pc_Writer::publish_queue_size()
{
    queued_reply_bytes.store(outgoing.reply_memory());
    health().queued_records = outgoing.size();
    health().queued_bytes = outgoing.memory();
}
