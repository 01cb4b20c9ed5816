#include "3_pc_link/compressed_size.h"

#include <QDebug>
#include <QLoggingCategory>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// zlib is asked whether to go on after each step of this many input bytes.
constexpr int compress_step = 256 * 1024;

// A file is read this much at a time into a buffer of its own, so that its
// pages never count as the daemon's own. Read, not mapped: a file that is cut
// short while it is read ends the figure; a mapping would kill the daemon
// (SIGBUS) at the first page past the new end.
constexpr qint64 file_chunk = compress_step;

// One deflate stream per thread, set up once, reset for each use.
class Deflater
{
public:
    Deflater() { deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
    ~Deflater() { deflateEnd(&stream); }

    qint64 compressed_size(const QByteArray &head, const QByteArray &payload, const Picture_File &file,
                           const std::atomic<bool> *wanted)
    {
        deflateReset(&stream);
        for (const QByteArray *part : {&head, &payload}) {
            if (!feed_steps(part->constData(), part->size(), wanted))
                return -1;
        }
        for (qint64 at = 0; at < file.size(); at += file_chunk) {
            const qint64 size = qMin(file_chunk, file.size() - at);
            if (::pread(file.descriptor(), chunk.data(), size_t(size), off_t(at)) != ssize_t(size)
                || !feed_steps(chunk.data(), size, wanted))
                return -1;
        }
        feed(nullptr, 0, Z_FINISH);
        return qint64(stream.total_out);
    }

private:
    bool feed_steps(const char *bytes, qint64 size, const std::atomic<bool> *wanted)
    {
        for (qint64 at = 0; at < size; at += compress_step) {
            if (wanted && !wanted->load(std::memory_order_relaxed))
                return false;
            feed(bytes + at, qMin<qint64>(compress_step, size - at), Z_NO_FLUSH);
        }
        return true;
    }

    void feed(const char *bytes, qint64 size, int flush)
    {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
        stream.avail_in = uInt(size);
        int result;
        do {
            stream.next_out = output;
            stream.avail_out = sizeof output;
            result = deflate(&stream, flush);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
    }

    z_stream stream {};
    Bytef output[64 * 1024];
    std::vector<char> chunk = std::vector<char>(size_t(file_chunk));
};

void log_skipped()
{
    qDebug() << "velikost po neuvedena: zlib nestiha";
}

} // namespace

qint64 qcompress_size(const QByteArray &head, const QByteArray &payload, const Picture_File &file,
                      const std::atomic<bool> *wanted)
{
    // qCompress puts the uncompressed size in front, and gives just that for nothing.
    constexpr int size_field = 4;
    if (head.isEmpty() && payload.isEmpty() && file.size() == 0)
        return size_field;
    thread_local Deflater deflater;
    const qint64 size = deflater.compressed_size(head, payload, file, wanted);
    return size < 0 ? -1 : size_field + size;
}

struct Compressed_Size_Log::Job
{
    QByteArray head;
    QByteArray payload;
    Picture_File file;
    std::atomic<bool> wanted{true};
};

namespace {

// The least of the processor, but never none: at Linux's idle class a board
// busy with other work would keep the figure, and its record, waiting for
// ever.
void take_the_lowest_share()
{
    constexpr int lowest_nice = 19;
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), lowest_nice);
}

class Helper_Run : public QRunnable
{
public:
    explicit Helper_Run(std::shared_ptr<Compressed_Size_Log::Job> job)
        : job(std::move(job))
    {
    }

    void run() override
    {
        take_the_lowest_share();
        const qint64 size = qcompress_size(job->head, job->payload, job->file, &job->wanted);
        if (size < 0)
            log_skipped();
        else
            qDebug() << "velikost po " << size;
        job.reset();
    }

private:
    std::shared_ptr<Compressed_Size_Log::Job> job;
};

} // namespace

Compressed_Size_Log::Compressed_Size_Log()
{
    helper.setMaxThreadCount(1);
}

Compressed_Size_Log::~Compressed_Size_Log()
{
    if (current)
        current->wanted = false;
    helper.waitForDone();
}

quint64 Compressed_Size_Log::report(const QByteArray &head, const QByteArray &payload, const Picture_File &file)
{
    // qDebug formats its line before the logging rules drop it: zlib would run for nothing.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return 0;
    if (head.size() + payload.size() + file.size() < beside_from) {
        qDebug() << "velikost po " << qcompress_size(head, payload, file);
        return 0;
    }
    auto job = std::make_shared<Job>();
    job->head = head;
    job->payload = payload;
    job->file = file;
    quint64 ticket = 0;
    {
        const std::lock_guard<std::mutex> locked(lock);
        if (helper.activeThreadCount() == 0) {
            current = job;
            ticket = ++last_ticket;
            helper.start(new Helper_Run(job));
        }
    }
    if (ticket == 0) {
        log_skipped();
        return 0;
    }
    // A file is no memory of the daemon's: its figure goes on after the record.
    return file.is_open() ? 0 : ticket;
}

void Compressed_Size_Log::record_gone(quint64 ticket)
{
    std::shared_ptr<Job> gone;
    const std::lock_guard<std::mutex> locked(lock);
    if (ticket == 0 || ticket != last_ticket || !current)
        return;
    current->wanted = false;
    gone.swap(current);
}
