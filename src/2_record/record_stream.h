#ifndef PELLUCAM_RECORD_STREAM_H
#define PELLUCAM_RECORD_STREAM_H

#include <QByteArray>
#include <QtGlobal>

// Far above any record the PC sends (a request is under a hundred bytes), far
// below the board's memory: a larger length prefix can only be a broken stream.
constexpr quint32 max_incoming_record_size = 16 * 1024 * 1024;

// The PC's records taken whole out of the bytes as they arrive, however the
// stream is cut: each is a 4-byte big-endian length and that many bytes.
class Record_Stream
{
public:
    enum class Next { record, need_more, too_large };

    explicit Record_Stream(quint32 max_record_size = max_incoming_record_size)
        : max_record_size(max_record_size)
    {
    }

    void append(const QByteArray &bytes);
    // The next whole record's encoding (without its prefix), when there is one.
    Next take(QByteArray *encoded);
    // What the prefix in front announces, once its four bytes are there.
    quint32 announced() const;
    qint64 buffered() const { return buffer.size() - consumed; }
    void clear();

private:
    quint32 max_record_size;
    QByteArray buffer;
    int consumed = 0;
};

#endif
