// The PC's records taken whole out of the bytes as they arrive: a 4-byte
// big-endian length and that many bytes, however the stream is cut.

#include "2_record/record_stream.h"
#include "fake_pc.h"

#include <QtTest>

namespace {

// The README's bound on a record from the PC.
constexpr quint32 record_bound = 16 * 1024 * 1024;

// The outcomes that can end a round of taking; a whole record is not among them, because take_all
// goes on after one.
enum class End { need_more, too_large };

// What the stream gave after each delivery: every whole record, then how it
// ended (a partial record waiting, or a prefix over the bound).
struct Taken
{
    QList<QByteArray> records;
    // Stays need_more when there are no deliveries at all.
    End end = End::need_more;
};

// Plays the receiving side: after each delivery it takes records until the stream gives none. The
// end kept is the one after the last delivery, while the records of all deliveries are gathered in
// order.
Taken take_all(Record_Stream &stream, const QList<QByteArray> &deliveries)
{
    Taken taken;
    for (const QByteArray &delivery : deliveries) {
        stream.append(delivery);
        QByteArray encoded;
        Record_Stream::Next next;
        // One delivery can complete several records, so a single take per delivery would leave
        // whole records waiting.
        while ((next = stream.take(&encoded)) == Record_Stream::Next::record)
            taken.records.append(encoded);
        // The loop goes on after a prefix that is too large, so later deliveries also show whether
        // the stream stays stopped.
        taken.end = next == Record_Stream::Next::too_large ? End::too_large : End::need_more;
    }
    return taken;
}

// Cuts the bytes into deliveries of one byte each, so that every boundary inside prefix and body
// is met.
QList<QByteArray> bytewise(const QByteArray &bytes)
{
    QList<QByteArray> pieces;
    for (char byte : bytes)
        pieces.append(QByteArray(1, byte));
    return pieces;
}

} // namespace

Q_DECLARE_METATYPE(End)

class Tst_Record_Stream : public QObject
{
    Q_OBJECT
private slots:
    void takes_whole_records_data();
    void takes_whole_records();
    void prefix_over_the_bound_data();
    void prefix_over_the_bound();
    void cleared_stream_starts_at_a_prefix();
};

void Tst_Record_Stream::takes_whole_records_data()
{
    QTest::addColumn<QList<QByteArray>>("deliveries");
    QTest::addColumn<QList<QByteArray>>("records");
    // The bytes still buffered at the end, with the prefix of an unfinished record counted in.
    QTest::addColumn<qint64>("left_waiting");

    // 4 bytes of prefix and 12 of text, 16 in all; the second record is 5004 bytes long.
    const QByteArray first = framed("first record");
    const QByteArray second = framed(QByteArray(5000, 'b'));
    QTest::newRow("a whole record") << QList<QByteArray>{first} << QList<QByteArray>{"first record"} << qint64(0);
    QTest::newRow("split in its prefix") << QList<QByteArray>{first.left(2), first.mid(2)}
                                         << QList<QByteArray>{"first record"} << qint64(0);
    // The cut at 9 falls after the prefix and 5 bytes of the body.
    QTest::newRow("split in its body") << QList<QByteArray>{first.left(9), first.mid(9)}
                                       << QList<QByteArray>{"first record"} << qint64(0);
    QTest::newRow("a byte at a time") << bytewise(first + first) << QList<QByteArray>{"first record", "first record"}
                                      << qint64(0);
    QTest::newRow("two in one delivery") << QList<QByteArray>{first + second}
                                         << QList<QByteArray>{"first record", QByteArray(5000, 'b')} << qint64(0);
    // The 100 bytes that wait are the second record's prefix and 96 bytes of its body: a prefix is
    // not given up before its record is whole.
    QTest::newRow("a trailing partial waits") << QList<QByteArray>{first + second.left(100)}
                                              << QList<QByteArray>{"first record"} << qint64(100);
    QTest::newRow("a trailing partial completed") << QList<QByteArray>{first + second.left(100), second.mid(100)}
                                                  << QList<QByteArray>{"first record", QByteArray(5000, 'b')}
                                                  << qint64(0);
    QTest::newRow("a prefix alone waits") << QList<QByteArray>{second.left(4)} << QList<QByteArray>{} << qint64(4);
    QTest::newRow("three bytes of a prefix wait") << QList<QByteArray>{first.left(3)} << QList<QByteArray>{}
                                                  << qint64(3);
    // An empty record still counts as one and must not be mistaken for a lack of data, or the
    // record behind it would stay stuck.
    QTest::newRow("a prefix of 0 is an empty record") << QList<QByteArray>{framed(QByteArray()) + first}
                                                      << QList<QByteArray>{"", "first record"} << qint64(0);
    QTest::newRow("nothing") << QList<QByteArray>{QByteArray(), QByteArray()} << QList<QByteArray>{} << qint64(0);
    // A length equal to the bound is still accepted. The stream waits with 4 prefix bytes and 3
    // body bytes, 7 in all.
    QTest::newRow("a record at the bound waits for its bytes")
        << QList<QByteArray>{size_tobytes(record_bound) + "abc"} << QList<QByteArray>{} << qint64(7);
}

void Tst_Record_Stream::takes_whole_records()
{
    QFETCH(QList<QByteArray>, deliveries);
    QFETCH(QList<QByteArray>, records);
    QFETCH(qint64, left_waiting);
    // Built without a bound, so the row at the bound also holds the default to at least 16 MiB.
    Record_Stream stream;
    const Taken taken = take_all(stream, deliveries);
    QCOMPARE(taken.records, records);
    QCOMPARE(int(taken.end), int(End::need_more));
    QCOMPARE(stream.buffered(), left_waiting);
}

void Tst_Record_Stream::prefix_over_the_bound_data()
{
    QTest::addColumn<quint32>("bound");
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<quint32>("announced");
    // One more than the accepted size: 16777217 against a bound of 16777216.
    QTest::newRow("the README's bound and a byte") << record_bound << size_tobytes(record_bound + 1)
                                                   << record_bound + 1;
    QTest::newRow("the top bit set is no negative size") << record_bound << QByteArray::fromHex("80000001")
                                                         << 0x80000001u;
    QTest::newRow("the largest prefix") << record_bound << QByteArray::fromHex("ffffffff") << 0xffffffffu;
    // Shows that the constructor's bound is the one applied: 101 is far below the default but over
    // 100.
    QTest::newRow("a bound of its own") << 100u << size_tobytes(101) << 101u;
}

// A broken stream: nothing is taken from the prefix on, whatever follows,
// and the prefix's figure is there for the log.
void Tst_Record_Stream::prefix_over_the_bound()
{
    QFETCH(quint32, bound);
    QFETCH(QByteArray, prefix);
    QFETCH(quint32, announced);
    Record_Stream stream(bound);
    // The record ahead of the bad prefix is still delivered, while the well-formed one behind it
    // is not.
    const Taken taken = take_all(stream, {framed("before"), prefix, framed("after")});
    QCOMPARE(taken.records, QList<QByteArray>{"before"});
    QCOMPARE(int(taken.end), int(End::too_large));
    QCOMPARE(stream.announced(), announced);
}

// After a drop the next connection's bytes start a record, whatever was
// left of the last one.
void Tst_Record_Stream::cleared_stream_starts_at_a_prefix()
{
    Record_Stream stream;
    // The cut-off frame is 11 bytes long; its first 6 are the prefix, which announces 7, and "cu".
    QCOMPARE(take_all(stream, {framed("whole") + framed("cut off").left(6)}).records, QList<QByteArray>{"whole"});
    QCOMPARE(stream.announced(), 7u);
    // Without this the 5 missing bytes would be taken from the next frame, and its prefix and the
    // "n" of "next" would end up as the tail of the old record.
    stream.clear();
    QCOMPARE(stream.buffered(), qint64(0));
    QCOMPARE(stream.announced(), 0u);
    QCOMPARE(take_all(stream, {framed("next")}).records, QList<QByteArray>{"next"});
}

QTEST_GUILESS_MAIN(Tst_Record_Stream)
#include "tst_record_stream.moc"
