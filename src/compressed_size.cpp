#include "compressed_size.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QThread>

#include <zlib.h>

namespace {

// zlib is asked whether to go on after each step of this many input bytes.
constexpr int compress_step = 256 * 1024;

// One deflate stream per thread, set up once, reset for each use.
class Deflater
{
public:
    Deflater() { deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
    ~Deflater() { deflateEnd(&stream); }

    qint64 compressed_size(const QByteArray &head, const QByteArray &payload, const std::atomic<bool> *wanted)
    {
        deflateReset(&stream);
        for (const QByteArray *part : {&head, &payload}) {
            for (qint64 at = 0; at < part->size(); at += compress_step) {
                if (wanted && !wanted->load(std::memory_order_relaxed))
                    return -1;
                feed(part->constData() + at, qMin<qint64>(compress_step, part->size() - at), Z_NO_FLUSH);
            }
        }
        feed(nullptr, 0, Z_FINISH);
        return qint64(stream.total_out);
    }

private:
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
};

void log_skipped()
{
    qDebug() << "velikost po neuvedena: zlib nestiha";
}

} // namespace

qint64 qcompress_size(const QByteArray &head, const QByteArray &payload, const std::atomic<bool> *wanted)
{
    // qCompress puts the uncompressed size in front, and gives just that for nothing.
    constexpr int size_field = 4;
    if (head.isEmpty() && payload.isEmpty())
        return size_field;
    thread_local Deflater deflater;
    const qint64 size = deflater.compressed_size(head, payload, wanted);
    return size < 0 ? -1 : size_field + size;
}

struct Compressed_Size_Log::Job
{
    QByteArray head;
    QByteArray payload;
    std::atomic<bool> wanted{true};
};

namespace {

class Helper_Run : public QRunnable
{
public:
    explicit Helper_Run(std::shared_ptr<Compressed_Size_Log::Job> job)
        : job(std::move(job))
    {
    }

    void run() override
    {
        QThread::currentThread()->setPriority(QThread::IdlePriority);
        const qint64 size = qcompress_size(job->head, job->payload, &job->wanted);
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

quint64 Compressed_Size_Log::report(const QByteArray &head, const QByteArray &payload)
{
    // qDebug formats its line before the logging rules drop it; zlib would run for nothing.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return 0;
    if (head.size() + payload.size() < beside_from) {
        qDebug() << "velikost po " << qcompress_size(head, payload);
        return 0;
    }
    if (helper.activeThreadCount() > 0) {
        log_skipped();
        return 0;
    }
    current = std::make_shared<Job>();
    current->head = head;
    current->payload = payload;
    helper.start(new Helper_Run(current));
    return ++last_ticket;
}

void Compressed_Size_Log::record_gone(quint64 ticket)
{
    if (ticket == 0 || ticket != last_ticket || !current)
        return;
    current->wanted = false;
    current.reset();
}
