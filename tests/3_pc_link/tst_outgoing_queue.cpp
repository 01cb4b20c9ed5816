/*
 * Plays the socket's side of Outgoing_Queue: records are pushed, then bytes are asked for and the
 * queue is told how many were taken. Status records go in already encoded, replies as a header and
 * a payload kept apart, and both must come out as one stream of length-prefixed records. Asking
 * for bytes only offers them; written() moves the queue on, so the two calls alternate. The
 * sequence number in exposure_time identifies each record when a stream is parsed back.
 */
#include "3_pc_link/outgoing_queue.h"
#include "fake_pc.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Returns the bare encoding, without the 4-byte length prefix; the queue puts that in front
// itself, so an expected stream wraps this in framed().
QByteArray status_encoding(quint8 type, quint32 sequence)
{
    Message m;
    m.type = type;
    m.exposure_time = sequence;
    return struct_toarray(m);
}

Message reply(quint32 sequence, int payload_size)
{
    Message m;
    m.type = 2;
    m.exposure_time = sequence;
    // The letter follows the sequence, so pictures swapped or mixed up show in a byte comparison:
    // 7 gives 'h', 257 gives 'x'.
    m.data = QByteArray(payload_size, char('a' + sequence % 26));
    return m;
}

constexpr qint64 block_cost = Outgoing_Queue::block_size + Outgoing_Queue::piece_overhead;
constexpr int framed_status_size = 4 + encoded_record_header_size;
// Rounded down: the end of a block too short for another record stays unused, and the block counts
// below rest on that.
constexpr int records_per_block = Outgoing_Queue::block_size / framed_status_size;

// Everything the queue holds, written out in pieces of the given sizes (the
// last one repeated), as a socket that takes a little at a time would.
QByteArray drain(Outgoing_Queue &queue, const QList<int> &write_sizes, int *records = nullptr)
{
    QByteArray out;
    for (int i = 0; !queue.empty(); ++i) {
        qint64 size = 0;
        QByteArray chunk;
        const char *bytes = queue.next_bytes(write_sizes.value(i, write_sizes.last()), &size, &chunk);
        // Copied before written() moves the queue past these bytes. The size offered may be
        // smaller than the size asked for, so it is the offered one that is reported back.
        out.append(bytes, int(size));
        const Outgoing_Queue::Written written = queue.written(size);
        if (records)
            *records += written.records;
    }
    return out;
}

QList<quint32> sequences_in(const QByteArray &stream)
{
    QList<quint32> sequences;
    // The stream must begin at a length prefix; a start in mid-record would read record bytes as a
    // size.
    for (int at = 0; at + 4 <= stream.size();) {
        const int size = int(size_frombytes(stream.mid(at, 4)));
        sequences.append(struct_fromarray(stream.mid(at + 4, size)).exposure_time);
        at += 4 + size;
    }
    return sequences;
}

} // namespace

class Tst_Outgoing_Queue : public QObject
{
    Q_OBJECT
private slots:
    void status_records_cost_what_they_hold();
    void writes_the_wire_stream_in_any_pieces_data();
    void writes_the_wire_stream_in_any_pieces();
    void cut_record_goes_out_whole_again();
    void oldest_status_records_give_way_never_replies();
};

// A queue full of status records must cost about what it counts: packed, a
// record takes its 84 bytes on the wire and a share of its block.
void Tst_Outgoing_Queue::status_records_cost_what_they_hold()
{
    Outgoing_Queue queue(1 << 30);
    Outgoing_Queue::Dropped dropped;
    // Ten full blocks and one record more, which opens an eleventh; a block counts in full from
    // its first record.
    const int records = 10 * records_per_block + 1;
    for (int i = 0; i < records; ++i)
        queue.push_status(status_encoding(6, quint32(i)), &dropped);
    QCOMPARE(queue.size(), size_t(records));
    QCOMPARE(queue.memory(), 11 * block_cost);
    // Leaves out the last, nearly empty block, so what remains is the cost per record of ten full
    // ones: at 84 bytes a record, under 85.68 with the overhead shared out.
    QVERIFY(double(queue.memory() - block_cost) / (records - 1) < framed_status_size * 1.02);
    QVERIFY(dropped.empty());
}

void Tst_Outgoing_Queue::writes_the_wire_stream_in_any_pieces_data()
{
    QTest::addColumn<QList<int>>("write_sizes");
    QTest::newRow("whole pieces") << QList<int>{1 << 30};
    QTest::newRow("a byte at a time") << QList<int>{1};
    // With 84-byte records, 3 stops inside the first length prefix and the next 83 end at byte 86,
    // two bytes into the second record's prefix.
    QTest::newRow("cutting records and headers") << QList<int>{3, 83, 85, 1000, 7, 262144};
}

void Tst_Outgoing_Queue::writes_the_wire_stream_in_any_pieces()
{
    QFETCH(QList<int>, write_sizes);
    Outgoing_Queue queue(1 << 30);
    Outgoing_Queue::Dropped dropped;
    QByteArray expected;
    for (quint32 i = 0; i < 600; ++i) {
        // Pictures fall at 7, 257 and 507, so each has status records on both sides of it.
        if (i % 250 == 7) {
            const Message picture = reply(i, 300000);
            queue.push_reply(encode_record_header(picture), picture.data, &dropped);
            // The picture is encoded here in one go, while the queue got header and payload apart;
            // equal bytes show that the split does not reach the wire.
            expected += framed(struct_toarray(picture));
        } else {
            queue.push_status(status_encoding(quint8(6 + i % 10), i), &dropped);
            expected += framed(status_encoding(quint8(6 + i % 10), i));
        }
    }
    int records = 0;
    QCOMPARE(drain(queue, write_sizes, &records), expected);
    QCOMPARE(records, 600);
    QCOMPARE(queue.memory(), qint64(0));
    QCOMPARE(queue.size(), size_t(0));
}

// A connection that drops in mid-record: the next one must start at a record's
// beginning, with that record, whether it was packed or a picture.
void Tst_Outgoing_Queue::cut_record_goes_out_whole_again()
{
    Outgoing_Queue queue(1 << 30);
    Outgoing_Queue::Dropped dropped;
    for (quint32 i = 0; i < 3; ++i)
        queue.push_status(status_encoding(6, i), &dropped);
    const Message picture = reply(3, 5000);
    queue.push_reply(encode_record_header(picture), picture.data, &dropped);

    qint64 size = 0;
    // 94 bytes: the first record whole and 10 bytes of the second, so one record counts as
    // finished and the second is left cut.
    size = queue.next(framed_status_size + 10).size;
    QCOMPARE(queue.written(size).records, 1);
    queue.restart_cut_record();
    // After the restart these 168 bytes are the second and third records from their first byte,
    // and both finish.
    size = queue.next(2 * framed_status_size).size;
    QCOMPARE(queue.written(size).records, 2);
    // At most 100 bytes of the picture's 5000 and more, so it is cut as well, this time in a
    // record that is not packed in a block.
    size = queue.next(100).size;
    queue.written(size);
    queue.restart_cut_record();
    // Only the picture is left; it parses because the stream begins at its length prefix again.
    QCOMPARE(sequences_in(drain(queue, {1 << 30})), QList<quint32>{3});
}

// Full: status records give way oldest first, a block at a time, and are
// told by type; replies stay, in order, and a block being written goes out.
void Tst_Outgoing_Queue::oldest_status_records_give_way_never_replies()
{
    const qint64 bound = 3 * block_cost + 200000;
    Outgoing_Queue queue(bound);
    Outgoing_Queue::Dropped dropped;
    // Fills exactly one block with types 6 and 9 in turn. Type 9 is pushed nowhere else, so a 9
    // among the dropped would mean this block gave way.
    for (quint32 i = 0; i < quint32(records_per_block); ++i)
        queue.push_status(status_encoding(quint8(i % 2 ? 9 : 6), i), &dropped);
    qint64 size = 0;
    // Ten bytes taken make the first block one being written, which must then stay although it is
    // the oldest.
    size = queue.next(10).size;
    queue.written(size);
    const Message first = reply(100000, 150000);
    queue.push_reply(encode_record_header(first), first.data, &dropped);
    for (quint32 i = 200000; i < 200000 + 20 * quint32(records_per_block); ++i)
        queue.push_status(status_encoding(6, i), &dropped);
    const Message second = reply(300000, 150000);
    queue.push_reply(encode_record_header(second), second.data, &dropped);

    QVERIFY(!dropped.empty());
    QVERIFY(dropped.types.count(6) == 1 && dropped.types.count(9) == 0);
    // Blocks give way whole, so the count dropped is a multiple of what one holds.
    QCOMPARE(dropped.types.at(6) % records_per_block, 0);
    QCOMPARE(Outgoing_Queue::describe(dropped), QStringLiteral("typ 6 x%1").arg(dropped.types.at(6)));
    // Replies and the begun block cannot give way, so the total is allowed past the bound by one
    // block and the second payload.
    QVERIFY(queue.memory() <= bound + block_cost + second.data.size());
    QVERIFY(queue.reply_memory() >= 2 * 150000 && queue.reply_memory() < 2 * (150000 + 1024));

    // The record begun before the others came goes out first, whole.
    QByteArray stream = drain(queue, {1 << 30});
    // The first record's other 74 bytes lead the stream; without them it starts at a length
    // prefix, as sequences_in() needs.
    stream.remove(0, framed_status_size - 10);
    const QList<quint32> sequences = sequences_in(stream);
    const int status_kept = 21 * records_per_block - dropped.types.at(6);
    // Less the record just cut off, plus the two replies.
    QCOMPARE(sequences.size(), status_kept - 1 + 2);
    // The first block's remaining records take the places before this one, so the first reply
    // follows them directly.
    QCOMPARE(sequences.at(records_per_block - 1), 100000u);
    QCOMPARE(sequences.last(), 300000u);
    // Sequences were handed out rising in the order of pushing, so a rise throughout means nothing
    // was reordered or sent twice.
    for (int i = 1; i < sequences.size(); ++i)
        QVERIFY(sequences[i] > sequences[i - 1]);
}

QTEST_GUILESS_MAIN(Tst_Outgoing_Queue)
#include "tst_outgoing_queue.moc"
