#ifndef PELLUCAM_COMPRESSED_SIZE_H
#define PELLUCAM_COMPRESSED_SIZE_H

#include "2_record/picture_file.h"

#include <QByteArray>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>

// The size qCompress at its default level would give for the bytes of head,
// then payload, then the file's, worked out with a reused zlib stream and a
// small buffer: the same figure, without a compressed copy. The file is read
// through the page cache a window at a time. -1 when wanted turns false
// before it is done, or the file does not read.
qint64 qcompress_size(const QByteArray &head, const QByteArray &payload = QByteArray(),
                      const Picture_File &file = Picture_File(), const std::atomic<bool> *wanted = nullptr);

// The "velikost po" log figure, a debug line only. A small record's figure is
// worked out at once; a large one's beside the link, on one helper thread at
// the lowest priority (nice 19), so that it never holds up a record. The
// helper works on a record in memory only while the record waits to go out:
// once it has gone (or while the helper is busy with another) the figure is
// skipped with a line that says so, so that the figure never keeps a record
// in memory. A picture left in its file costs no memory: its figure is worked
// out from the file, after it has gone out too. Safe from any thread; it logs
// with no lock of its own held.
class Compressed_Size_Log
{
public:
    // Records from this size up are worked on beside the link.
    static constexpr int beside_from = 64 * 1024;

    Compressed_Size_Log();
    ~Compressed_Size_Log();

    // Logs the figure, or has it logged; the ticket (0 for none) goes back to
    // record_gone() when the record has left the queue.
    quint64 report(const QByteArray &head, const QByteArray &payload, const Picture_File &file = Picture_File());
    void record_gone(quint64 ticket);

    struct Job;

private:
    QThreadPool helper;
    std::mutex lock;
    std::shared_ptr<Job> current;
    quint64 last_ticket = 0;
};

#endif
