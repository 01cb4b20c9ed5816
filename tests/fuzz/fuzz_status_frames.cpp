// The UART's side: deliveries cut at fuzz-chosen points go through the
// threshold rule, against the rule applied by hand; each frame is parsed,
// never reading past its end, into a record of its type. The command frames
// of those records are ten bytes, always.
//
// Input: one byte for how many cuts (up to 15), a byte for each cut's
// length, then the bytes of the line.

#include "3_uart_link/frame_codec.h"
#include "3_uart_link/frame_collector.h"
#include "fuzz_support.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_log();
    if (size < 1)
        return 0;
    const size_t cuts = data[0] % 16;
    if (size < 1 + cuts)
        return 0;
    const QByteArray line = fuzz_bytes(data + 1 + cuts, size - 1 - cuts);

    std::vector<QByteArray> frames, expected;
    Frame_Collector collector;
    QByteArray by_hand;
    int at = 0;
    for (size_t piece = 0; at < line.size(); ++piece) {
        const int length = piece < cuts ? qMin(int(data[1 + piece]) + 1, line.size() - at) : line.size() - at;
        const QByteArray delivery = line.mid(at, length);
        at += length;
        QByteArray frame;
        if (collector.take(delivery, &frame))
            frames.push_back(frame);
        by_hand += delivery;
        if (by_hand.size() >= (quint8(by_hand.at(0)) == temperature_status ? 25 : 21)) {
            expected.push_back(by_hand);
            by_hand.clear();
        }
    }
    FUZZ_CHECK(frames == expected);
    for (const QByteArray &frame : frames) {
        const Message record = parse_status_frame(frame);
        FUZZ_CHECK(record.type == quint8(frame.at(0)));
        FUZZ_CHECK(record.type != 14 || record.data == frame.mid(1, 3));
        FUZZ_CHECK(command_frame(record).size() == command_frame_size);
        FUZZ_CHECK(parse_command_frame(command_frame(record)).type == record.type);
    }
    return 0;
}
