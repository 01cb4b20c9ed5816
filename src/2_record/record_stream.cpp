/*
 * Cuts a byte stream into length-prefixed records: append adds bytes at the end, and take moves an
 * offset past each record instead of shifting the buffer.
 */
#include "2_record/record_stream.h"

#include "2_record/message.h"

void Record_Stream::append(const QByteArray &bytes)
{
    // What was taken already goes before the buffer grows.
    if (consumed > 0) {
        buffer.remove(0, consumed);
        consumed = 0;
    }
    buffer.append(bytes);
}

quint32 Record_Stream::announced() const
{
    if (buffered() < length_prefix_size)
        return 0;
    return size_frombytes(QByteArray::fromRawData(buffer.constData() + consumed, length_prefix_size));
}

Record_Stream::Next Record_Stream::take(QByteArray *encoded)
{
    if (buffered() < length_prefix_size)
        return Next::need_more;
    const quint32 size = announced();
    // Nothing is consumed here, so later calls give the same answer until clear().
    if (size > max_record_size)
        return Next::too_large;
    if (buffered() < length_prefix_size + qint64(size))
        return Next::need_more;
    *encoded = buffer.mid(consumed + length_prefix_size, int(size));
    // Skips prefix and payload together: a 10-byte record moves the offset by 14.
    consumed += length_prefix_size + int(size);
    if (consumed == buffer.size())
        clear();
    return Next::record;
}

void Record_Stream::clear()
{
    buffer.clear();
    consumed = 0;
}
