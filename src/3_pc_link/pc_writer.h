#ifndef PELLUCAM_PC_WRITER_H
#define PELLUCAM_PC_WRITER_H

#include "2_record/message.h"
#include "2_record/picture_file.h"
#include "3_pc_link/compressed_size.h"
#include "3_pc_link/outgoing_queue.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <vector>

// Picture replies may fill the queue up to this much less than its bound, so
// that status records always have room.
constexpr qint64 min_status_room = 8 * 1024 * 1024;
// Picture replies keep their files open while they wait: a PC that stops
// reading but keeps asking for small pictures would otherwise use up the
// daemon's descriptors.
constexpr int max_queued_picture_files = 64;

// The sending half of the PC link: records go into the bounded queue and from
// there to the kernel, from whichever thread hands them over. A status record
// from the serial thread is written there and then when nothing waits before
// it, so that a status frame costs the link thread no wake-up; the link thread
// writes everything else (replies, and whatever waits for a full kernel
// buffer), and hands Qt's socket the piece that follows a full kernel buffer.
class Pc_Writer : public QObject
{
    Q_OBJECT
public:
    // A picture goes to the kernel this much per write, the lock held.
    static constexpr qint64 write_slice = 256 * 1024;
    // Records whose debug lines may wait for the link thread: a few seconds
    // of the UART's full rate.
    static constexpr int max_records_waiting_for_log = 8192;

    Pc_Writer(qint64 max_queue_bytes, QObject *parent);
    ~Pc_Writer() override;

    // Any thread: logs the record as the link does and queues it; a status
    // record may go to the kernel at once.
    void send(const Message &record, bool reply, const Picture_File &picture);
    bool has_room_for_reply(qint64 size) const;
    bool empty() const;
    size_t queued_records() const;

    // The link thread's part. False, with the system's error, when the
    // socket's descriptor cannot be duplicated: the connection cannot be written.
    bool connected(qintptr socket_descriptor, int *error);
    // The connection's TCP state (TCP_CLOSE_WAIT once the PC has closed its
    // side), -1 when there is none.
    int tcp_state() const;
    // The record cut off goes out whole on the next connection.
    void disconnected();
    // Writes what the kernel takes. Returns the piece for Qt's buffer when the
    // kernel's is full (then Qt's buffer goes first until qt_buffer_written()),
    // or nothing.
    QByteArray write();
    void qt_buffer_written();
    // Why the last write ended the connection, if one did.
    QString take_failure();

signals:
    void reply_sent();
    // The kernel's buffer filled up under the serial thread, or a reply is
    // next: the link thread writes on.
    void needs_the_link();

private:
    enum class Stop { progress, empty, no_connection, qt_busy, reply_next, kernel_full, failed };
    // What writes under the lock did, to be told once it is free.
    struct Written_Out
    {
        int records = 0;
        int replies = 0;
        int pictures_sent = 0;
        int pictures_lost = 0;
        std::vector<quint64> gone_tickets;
        QString unreadable;
    };
    Stop drain_step(bool replies_too, QByteArray *piece_for_qt, Written_Out *out);
    qint64 write_directly(const Outgoing_Queue::Next &next, Written_Out *out);
    void hand_a_piece_to_qt(QByteArray *piece, Written_Out *out);
    void record_written(const Outgoing_Queue::Written &written, Written_Out *out);
    void tell(const Written_Out &out, bool logging);
    // A record's debug lines, or how many "poslano" lines, for the link thread.
    struct Log_Entry
    {
        Message record;
        qint64 payload_size = -1;
        QByteArray header;
        Picture_File picture;
        bool small = false;
        bool dump = false;
        int sent = 0;
    };
    void log_written(int records);
    void log_on_the_link_thread(const Message &record, qint64 payload_size, const QByteArray &header,
                                const Picture_File &picture, bool small);
    void queue_log(Log_Entry entry);
    void write_log();
    void end_connection(const QString &why);
    void abandon_unreadable_picture(const QString &why, Written_Out *out);
    void publish_queue_size();
    void call_the_link();

    // Guards the queue and the socket's descriptor (a duplicate, closed only
    // under it, so that no thread ever writes to a reused number). It is held
    // for memory work and one write of at most a slice of a picture, so that
    // the serial thread never waits long; nothing is logged, emitted or
    // waited for while it is held, so that a stalled log never holds up the
    // serial thread and no slot connected to the writer can deadlock on it.
    mutable QMutex lock;
    Outgoing_Queue outgoing;
    Compressed_Size_Log compressed_sizes;
    int descriptor = -1;
    bool qt_buffer_in_use = false;
    QString failure;
    std::atomic<qint64> queued_reply_bytes{0};
    std::atomic<int> queued_picture_files{0};
    // Told already, and not yet run: one call is enough.
    std::atomic<bool> link_called{false};
    QMutex log_lock;
    std::deque<Log_Entry> log_queue;
    int lines_left_out = 0;
};

#endif
