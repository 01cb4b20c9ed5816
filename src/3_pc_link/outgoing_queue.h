#ifndef PELLUCAM_OUTGOING_QUEUE_H
#define PELLUCAM_OUTGOING_QUEUE_H

#include "2_record/picture_file.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <deque>
#include <map>
#include <vector>

// Records waiting to go to the PC, kept as they go on the wire (length prefix,
// then the encoding), within a bound on what they hold. Small records are
// packed together into blocks, so that a queue full of status records costs
// what it counts; a picture reply is kept as its header and its payload, never
// copied into one piece, and a picture left in its file as its header and the
// file (counted by its size, for the disk it keeps while it waits).
//
// When the queue is over its bound, status records give way, oldest first, a
// block at a time. Picture replies never do: the PC asked for each and waits
// for it, and the coordinator takes no picture that would not fit.
class Outgoing_Queue
{
public:
    // Records packed into one block; what the queue costs besides the bytes
    // it holds (a piece's bookkeeping and its arrays' headers).
    static constexpr int block_size = 16 * 1024;
    static constexpr int packed_record_limit = 1024;
    static constexpr qint64 piece_overhead = 128;

    explicit Outgoing_Queue(qint64 max_bytes);

    // What gave way: how many records of each type, and the tickets they had.
    struct Dropped
    {
        std::map<int, int> types;
        std::vector<quint64> tickets;
        bool empty() const { return types.empty(); }
    };

    // A record's encoding without its prefix; the ticket travels with it and
    // comes back when it has been written or has given way.
    void push_status(const QByteArray &encoded, Dropped *dropped, quint64 ticket = 0);
    void push_reply(const QByteArray &encoded_header, const QByteArray &payload, Dropped *dropped,
                    quint64 ticket = 0, const Picture_File &file = Picture_File());

    bool empty() const { return pieces.empty(); }
    bool front_is_packed() const { return pieces.front().packed; }
    // The picture file the front piece is sent from, if it is one.
    const Picture_File &front_file() const { return pieces.front().file; }
    size_t size() const { return record_count; }
    qint64 memory() const { return memory_bytes; }
    qint64 reply_memory() const { return reply_bytes; }
    qint64 max_memory() const { return max_bytes; }
    // Picture replies waiting with their files open.
    int files() const { return file_count; }

    // The next bytes to write, all from one piece, at most max_size of them:
    // in memory, or a stretch of a picture's file.
    struct Next
    {
        const char *bytes = nullptr;
        int file = -1;
        qint64 file_offset = 0;
        qint64 size = 0;
        bool more_of_the_record = false; // the record goes on behind these bytes
    };
    Next next(qint64 max_size) const;
    // The next bytes in memory, of a file read into chunk if need be.
    const char *next_bytes(qint64 max_size, qint64 *size, QByteArray *chunk) const;

    struct Written
    {
        int records = 0;          // records now written whole
        bool reply = false;       // one of them was a picture reply
        bool picture = false;     // that reply carried its picture, from its file
        quint64 ticket = 0;       // the ticket of a piece that left, if it had one
    };
    Written written(qint64 count);

    // The connection dropped: the record it cut off goes out whole next time.
    void restart_cut_record();
    // The record being written cannot be (its file no longer reads): it goes.
    void abandon_front();

    // One line naming what gave way, for the log.
    static QString describe(const Dropped &dropped);

private:
    struct Piece
    {
        QByteArray head;    // packed records, or a reply's prefix and header
        QByteArray payload; // a reply's payload or a large record's encoding
        Picture_File file;  // a reply's payload left in its file
        qint64 sent = 0;    // bytes of head, then payload, written or given way
        qint64 record_start = 0; // in a packed block: where the record being written starts
        int records = 0;
        bool packed = false;
        bool reply = false;
        quint64 ticket = 0;
        qint64 cost = 0;
        qint64 total() const { return head.size() + payload.size() + file.size(); }
    };

    void push(Piece piece, Dropped *dropped);
    void account(const Piece &piece, int sign);
    void make_room(Dropped *dropped);
    static void count_types(const Piece &piece, qint64 from, Dropped *dropped);
    void pop_front();

    std::deque<Piece> pieces;
    qint64 max_bytes;
    qint64 memory_bytes = 0;
    qint64 reply_bytes = 0;
    size_t record_count = 0;
    int file_count = 0;
};

#endif
