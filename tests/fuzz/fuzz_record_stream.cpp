// The link's reassembly of the PC's records from a byte stream cut at
// fuzz-chosen points, against a plain reading of the whole stream.
//
// Input: one byte for how many cuts (up to 15), two bytes for each cut's
// length, then the stream.

#include "2_record/record_stream.h"
#include "fuzz_support.h"

#include <vector>

namespace {

struct Outcome
{
    std::vector<QByteArray> records;
    bool too_large = false;
    qint64 left_over = 0;
};

// The stream read whole, as the format says.
Outcome reference(const QByteArray &stream)
{
    Outcome outcome;
    qint64 at = 0;
    for (;;) {
        if (stream.size() - at < 4)
            break;
        const quint32 size = size_frombytes(stream.mid(int(at), 4));
        if (size > max_incoming_record_size) {
            outcome.too_large = true;
            return outcome;
        }
        if (stream.size() - at - 4 < qint64(size))
            break;
        outcome.records.push_back(stream.mid(int(at + 4), int(size)));
        at += 4 + size;
    }
    outcome.left_over = stream.size() - at;
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t cuts = data[0] % 16;
    if (size < 1 + 2 * cuts)
        return 0;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < cuts; ++i)
        lengths.push_back(size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i]);
    const QByteArray stream = fuzz_bytes(data + 1 + 2 * cuts, size - 1 - 2 * cuts);

    Outcome taken;
    Record_Stream incoming;
    int at = 0;
    for (size_t piece = 0; at < stream.size() && !taken.too_large; ++piece) {
        const int length = piece < lengths.size() ? int(qMin<size_t>(lengths[piece], size_t(stream.size() - at)))
                                                  : stream.size() - at;
        incoming.append(stream.mid(at, length));
        at += length;
        QByteArray encoded;
        for (Record_Stream::Next next; (next = incoming.take(&encoded)) != Record_Stream::Next::need_more;) {
            if (next == Record_Stream::Next::too_large) {
                taken.too_large = true;
                break;
            }
            taken.records.push_back(encoded);
        }
    }
    const Outcome expected = reference(stream);
    FUZZ_CHECK(taken.records == expected.records);
    FUZZ_CHECK(taken.too_large == expected.too_large);
    if (!expected.too_large)
        FUZZ_CHECK(incoming.buffered() == expected.left_over);
    return 0;
}
