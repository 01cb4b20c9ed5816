// Status frames taken out of the UART's deliveries by the threshold rule:
// whatever has come once 21 bytes are there is one frame, even beyond them;
// a temperature frame once its 25 bytes are.

#include "3_uart_link/frame_collector.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Deliveries of the given sizes, their bytes numbered through all of them,
// and the frames they make.
struct Collected
{
    QByteArray delivered;
    QList<QByteArray> frames;
};

// The first byte is the first frame's type; the next frames' types are the
// bytes that fall there (none of them a temperature frame's in these tables).
Collected collect(Frame_Collector &collector, const QList<int> &delivery_sizes, int first_type = 9)
{
    Collected collected;
    for (int size : delivery_sizes) {
        QByteArray delivery;
        for (int i = 0; i < size; ++i)
            delivery.append(char(first_type + collected.delivered.size() + i));
        collected.delivered += delivery;
        QByteArray frame("left over from before");
        if (collector.take(delivery, &frame))
            collected.frames.append(frame);
    }
    return collected;
}

} // namespace

class Tst_Frame_Collector : public QObject
{
    Q_OBJECT
private slots:
    void takes_frames_by_the_threshold_data();
    void takes_frames_by_the_threshold();
    void a_frame_longer_than_any_held_two_data();
    void a_frame_longer_than_any_held_two();
    void cleared_bytes_never_start_a_frame();
    void random_deliveries_leave_at_most_a_partial_frame();
};

void Tst_Frame_Collector::takes_frames_by_the_threshold_data()
{
    QTest::addColumn<QList<int>>("deliveries");
    QTest::addColumn<QList<int>>("frame_sizes");
    QTest::addColumn<int>("first_type");
    QTest::newRow("a whole frame") << QList<int>{21} << QList<int>{21} << 9;
    QTest::newRow("a whole temperature frame") << QList<int>{25} << QList<int>{25} << 6;
    QTest::newRow("a temperature frame in pieces: 16, 5, 4") << QList<int>{16, 5, 4} << QList<int>{25} << 6;
    QTest::newRow("a temperature frame, 21 then 4") << QList<int>{21, 4} << QList<int>{25} << 6;
    QTest::newRow("a temperature frame with the next one's start") << QList<int>{16, 10} << QList<int>{26} << 6;
    QTest::newRow("split: 20 then 1") << QList<int>{20, 1} << QList<int>{21} << 9;
    QTest::newRow("split: 10 three times") << QList<int>{10, 10, 10} << QList<int>{30} << 9;
    QTest::newRow("split: a byte at a time") << QVector<int>(21, 1).toList() << QList<int>{21} << 9;
    QTest::newRow("two in one delivery: one frame of both") << QList<int>{50} << QList<int>{50} << 9;
    QTest::newRow("30 at once: nothing is left waiting") << QList<int>{30, 20} << QList<int>{30} << 9;
    QTest::newRow("a trailing partial waits: 21, 20, then 5") << QList<int>{21, 20, 5} << QList<int>{21, 25} << 9;
    QTest::newRow("20 then silence") << QList<int>{20} << QList<int>{} << 9;
    QTest::newRow("empty deliveries") << QList<int>{0, 20, 0} << QList<int>{} << 9;
    QTest::newRow("oversize: 4096 at once") << QList<int>{4096} << QList<int>{4096} << 9;
}

// Every byte delivered is in a frame, in order, or waits for the next.
void Tst_Frame_Collector::takes_frames_by_the_threshold()
{
    QFETCH(QList<int>, deliveries);
    QFETCH(QList<int>, frame_sizes);
    QFETCH(int, first_type);
    Frame_Collector collector;
    const Collected collected = collect(collector, deliveries, first_type);
    QList<int> taken;
    QByteArray framed;
    for (const QByteArray &frame : collected.frames) {
        taken.append(frame.size());
        framed += frame;
    }
    QCOMPARE(taken, frame_sizes);
    QCOMPARE(framed.toHex(), collected.delivered.left(framed.size()).toHex());
}

// Counted as merged deliveries: no single frame is longer than 25 bytes.
void Tst_Frame_Collector::a_frame_longer_than_any_held_two_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("merged");
    QTest::newRow("the threshold") << 21 << false;
    QTest::newRow("the temperature frame") << 25 << false;
    QTest::newRow("a byte more") << 26 << true;
    QTest::newRow("two thresholds") << 42 << true;
}

void Tst_Frame_Collector::a_frame_longer_than_any_held_two()
{
    QFETCH(int, size);
    QFETCH(bool, merged);
    QCOMPARE(size >= Frame_Collector::merged_size, merged);
}

// A line lost in mid-frame: what came of the frame must not start the next.
void Tst_Frame_Collector::cleared_bytes_never_start_a_frame()
{
    Frame_Collector collector;
    QByteArray frame;
    QVERIFY(!collector.take(QByteArray(20, 'a'), &frame));
    collector.clear();
    QVERIFY(!collector.take(QByteArray(20, 'b'), &frame));
    QVERIFY(collector.take(QByteArray(1, 'b'), &frame));
    QCOMPARE(frame, QByteArray(21, 'b'));
}

void Tst_Frame_Collector::random_deliveries_leave_at_most_a_partial_frame()
{
    QRandomGenerator random(20261221);
    QList<int> sizes;
    for (int i = 0; i < 3000; ++i)
        sizes.append(int(random.bounded(0, 64)));
    Frame_Collector collector;
    const Collected collected = collect(collector, sizes);
    int framed = 0;
    for (const QByteArray &frame : collected.frames) {
        QVERIFY(frame.size() >= 21);
        framed += frame.size();
    }
    QVERIFY(collected.delivered.size() - framed < 25);
}

QTEST_GUILESS_MAIN(Tst_Frame_Collector)
#include "tst_frame_collector.moc"
