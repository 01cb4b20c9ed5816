#ifndef PELLUCAM_COMPRESSED_SIZE_H
#define PELLUCAM_COMPRESSED_SIZE_H

#include <QByteArray>
#include <QThreadPool>

#include <atomic>
#include <memory>

// The size qCompress at its default level would give for the bytes of head
// followed by those of payload, worked out with a reused zlib stream and a
// small buffer: the same figure, without a compressed copy. -1 when wanted
// turns false before it is done.
qint64 qcompress_size(const QByteArray &head, const QByteArray &payload = QByteArray(),
                      const std::atomic<bool> *wanted = nullptr);

// The "velikost po" log figure, a debug line only. A small record's figure is
// worked out at once; a large one's beside the link, on one helper thread at
// idle priority, so that it never holds up a record. The helper works on a
// record only while the record waits to go out: once it has gone (or while
// the helper is busy with another) the figure is skipped with a line that
// says so, so that the figure never keeps a record in memory.
class Compressed_Size_Log
{
public:
    // Records from this size up are worked on beside the link.
    static constexpr int beside_from = 64 * 1024;

    Compressed_Size_Log();
    ~Compressed_Size_Log();

    // Logs the figure, or has it logged; the ticket (0 for none) goes back to
    // record_gone() when the record has left the queue.
    quint64 report(const QByteArray &head, const QByteArray &payload);
    void record_gone(quint64 ticket);

    struct Job;

private:
    QThreadPool helper;
    std::shared_ptr<Job> current;
    quint64 last_ticket = 0;
};

#endif
