#include "3_pc_link/outgoing_queue.h"

#include "2_record/message.h"

#include <QStringList>

#include <unistd.h>

namespace {

constexpr int type_offset = 60;

qint64 framed_size_at(const QByteArray &bytes, qint64 offset)
{
    return length_prefix_size + qint64(size_frombytes(QByteArray::fromRawData(bytes.constData() + offset, length_prefix_size)));
}

} // namespace

Outgoing_Queue::Outgoing_Queue(qint64 max_bytes)
    : max_bytes(max_bytes)
{
}

void Outgoing_Queue::push_status(const QByteArray &encoded, Dropped *dropped, quint64 ticket)
{
    const int framed = length_prefix_size + encoded.size();
    if (framed > packed_record_limit) {
        Piece piece;
        piece.head = size_tobytes(quint32(encoded.size()));
        piece.payload = encoded;
        piece.records = 1;
        piece.ticket = ticket;
        push(piece, dropped);
        return;
    }
    const bool fits_in_last = !pieces.empty() && pieces.back().packed
                              && pieces.back().head.size() + framed <= block_size;
    if (!fits_in_last) {
        Piece block;
        block.packed = true;
        block.head.reserve(block_size);
        push(block, nullptr);
    }
    Piece &block = pieces.back();
    block.head.append(size_tobytes(quint32(encoded.size())));
    block.head.append(encoded);
    ++block.records;
    ++record_count;
    make_room(dropped);
}

void Outgoing_Queue::push_reply(const QByteArray &encoded_header, const QByteArray &payload, Dropped *dropped,
                                quint64 ticket, const Picture_File &file)
{
    Piece piece;
    piece.head = size_tobytes(quint32(encoded_header.size() + payload.size() + file.size())) + encoded_header;
    piece.payload = payload;
    piece.file = file;
    piece.records = 1;
    piece.reply = true;
    piece.ticket = ticket;
    push(piece, dropped);
}

void Outgoing_Queue::push(Piece piece, Dropped *dropped)
{
    piece.cost = piece.head.capacity() + piece.payload.size() + piece.file.size() + piece_overhead;
    account(piece, +1);
    pieces.push_back(piece);
    if (dropped)
        make_room(dropped);
}

void Outgoing_Queue::account(const Piece &piece, int sign)
{
    memory_bytes += sign * piece.cost;
    if (piece.reply)
        reply_bytes += sign * piece.cost;
    if (piece.file.is_open())
        file_count += sign;
    if (!piece.packed)
        record_count += sign * piece.records;
}

// Oldest first; a piece already being written goes out whole instead.
void Outgoing_Queue::make_room(Dropped *dropped)
{
    auto candidate = pieces.begin();
    while (memory_bytes > max_bytes && candidate != pieces.end()) {
        if (candidate->reply || candidate->sent > 0) {
            ++candidate;
            continue;
        }
        count_types(*candidate, 0, dropped);
        if (candidate->ticket)
            dropped->tickets.push_back(candidate->ticket);
        account(*candidate, -1);
        if (candidate->packed)
            record_count -= candidate->records;
        candidate = pieces.erase(candidate);
    }
}

void Outgoing_Queue::count_types(const Piece &piece, qint64 from, Dropped *dropped)
{
    if (!piece.packed) {
        ++dropped->types[quint8(piece.payload.at(type_offset))];
        return;
    }
    for (qint64 at = from; at < piece.head.size(); at += framed_size_at(piece.head, at))
        ++dropped->types[quint8(piece.head.at(int(at + length_prefix_size + type_offset)))];
}

Outgoing_Queue::Next Outgoing_Queue::next(qint64 max_size) const
{
    const Piece &piece = pieces.front();
    Next next;
    qint64 at = piece.sent;
    if (at < piece.head.size()) {
        next.bytes = piece.head.constData() + at;
        next.size = qMin(max_size, piece.head.size() - at);
    } else if ((at -= piece.head.size()) < piece.payload.size()) {
        next.bytes = piece.payload.constData() + at;
        next.size = qMin(max_size, piece.payload.size() - at);
    } else {
        next.file = piece.file.descriptor();
        next.file_offset = at - piece.payload.size();
        next.size = qMin(max_size, piece.file.size() - next.file_offset);
    }
    next.more_of_the_record = !piece.packed && piece.sent + next.size < piece.total();
    return next;
}

const char *Outgoing_Queue::next_bytes(qint64 max_size, qint64 *size, QByteArray *chunk) const
{
    const Next bytes = next(max_size);
    *size = bytes.size;
    if (bytes.bytes)
        return bytes.bytes;
    chunk->resize(int(bytes.size));
    const ssize_t read = ::pread(bytes.file, chunk->data(), size_t(bytes.size), bytes.file_offset);
    *size = qMax<qint64>(0, read);
    return chunk->constData();
}

Outgoing_Queue::Written Outgoing_Queue::written(qint64 count)
{
    Written result;
    Piece &piece = pieces.front();
    piece.sent += count;
    if (piece.packed) {
        while (piece.record_start < piece.sent
               && piece.record_start + framed_size_at(piece.head, piece.record_start) <= piece.sent) {
            piece.record_start += framed_size_at(piece.head, piece.record_start);
            ++result.records;
            --piece.records;
            --record_count;
        }
    } else if (piece.sent == piece.total()) {
        result.records = 1;
        result.reply = piece.reply;
        result.picture = piece.reply && piece.file.is_open();
    }
    if (piece.sent == piece.total()) {
        result.ticket = piece.ticket;
        pop_front();
    }
    return result;
}

void Outgoing_Queue::pop_front()
{
    account(pieces.front(), -1);
    pieces.pop_front();
}

void Outgoing_Queue::abandon_front()
{
    Piece &piece = pieces.front();
    if (piece.packed)
        record_count -= piece.records;
    pop_front();
}

void Outgoing_Queue::restart_cut_record()
{
    if (pieces.empty())
        return;
    Piece &piece = pieces.front();
    piece.sent = piece.packed ? piece.record_start : 0;
}

QString Outgoing_Queue::describe(const Dropped &dropped)
{
    QStringList parts;
    for (const auto &type : dropped.types)
        parts.append(QStringLiteral("typ %1 x%2").arg(type.first).arg(type.second));
    return parts.join(QStringLiteral(", "));
}
