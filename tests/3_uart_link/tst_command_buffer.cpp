// The commands waiting for the UART: in order, within their bound, the
// newest never the one lost, from the PC link's thread to the serial one.

#include "3_uart_link/command_buffer.h"

#include <QtTest>

#include <thread>

namespace {

// Each command named by its type and its place in the sequence: "3a".
QByteArray named(int type, int place)
{
    return QByteArray::number(type) + char('a' + place);
}

QString waiting_in(Command_Buffer &buffer)
{
    QStringList left;
    for (QByteArray frame; buffer.take(&frame);)
        left.append(QString::fromLatin1(frame));
    return left.join(QLatin1Char(' '));
}

} // namespace

class Tst_Command_Buffer : public QObject
{
    Q_OBJECT
private slots:
    void full_buffer_gives_way_to_the_newest_data();
    void full_buffer_gives_way_to_the_newest();
    void takes_in_order_and_tells_the_first_after_empty();
    void cleared_buffer_forgets_the_types_it_held();
    void holds_the_readmes_2048();
    void one_thread_pushes_another_takes();
};

// Commands pushed into a buffer of three: what gave way, and what waits.
void Tst_Command_Buffer::full_buffer_gives_way_to_the_newest_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("gave_way");
    QTest::addColumn<QString>("waiting");
    QTest::newRow("within the bound") << 3 << QList<int>{3, 4, 3} << QList<int>{} << "3a 4b 3c";
    QTest::newRow("a newer set-point replaces the oldest set-point")
        << 3 << QList<int>{3, 4, 3, 3} << QList<int>{3} << "4b 3c 3d";
    QTest::newRow("the oldest gives way to a type not waiting") << 3 << QList<int>{3, 4, 5, 7} << QList<int>{3}
                                                                << "4b 5c 7d";
    QTest::newRow("the set-point is kept behind a run of switches")
        << 3 << QList<int>{3, 4, 4, 4, 4} << QList<int>{4, 4} << "3a 4d 4e";
    QTest::newRow("a bound of one keeps the newest") << 1 << QList<int>{3, 4, 5} << QList<int>{3, 4} << "5c";
}

void Tst_Command_Buffer::full_buffer_gives_way_to_the_newest()
{
    QFETCH(int, bound);
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, gave_way);
    QFETCH(QString, waiting);
    Command_Buffer buffer{size_t(bound)};
    QList<int> gone;
    for (int i = 0; i < types.size(); ++i) {
        const Command_Buffer::Pushed pushed = buffer.push(types[i], named(types[i], i));
        QCOMPARE(pushed.was_empty, i == 0);
        if (pushed.gave_way >= 0)
            gone.append(pushed.gave_way);
    }
    QCOMPARE(gone, gave_way);
    QCOMPARE(buffer.size(), size_t(qMin(bound, types.size())));
    QCOMPARE(waiting_in(buffer), waiting);
}

// The serial thread is woken by the push that finds the buffer empty.
void Tst_Command_Buffer::takes_in_order_and_tells_the_first_after_empty()
{
    Command_Buffer buffer;
    QVERIFY(buffer.push(3, "3a").was_empty);
    QVERIFY(!buffer.push(4, "4b").was_empty);
    QByteArray frame;
    QVERIFY(buffer.take(&frame));
    QCOMPARE(frame, QByteArray("3a"));
    QVERIFY(!buffer.push(5, "5c").was_empty);
    QCOMPARE(waiting_in(buffer), QStringLiteral("4b 5c"));
    QVERIFY(!buffer.take(&frame));
    QVERIFY(buffer.push(7, "7d").was_empty);
}

// After a drop of everything (a port lost), a full buffer gives way by what
// waits now, not by what waited before.
void Tst_Command_Buffer::cleared_buffer_forgets_the_types_it_held()
{
    Command_Buffer buffer(2);
    buffer.push(3, "3a");
    buffer.push(3, "3b");
    QCOMPARE(buffer.clear(), size_t(2));
    QCOMPARE(buffer.size(), size_t(0));
    QVERIFY(buffer.push(4, "4c").was_empty);
    buffer.push(5, "5d");
    QCOMPARE(buffer.push(3, "3e").gave_way, 4);
    QCOMPARE(waiting_in(buffer), QStringLiteral("5d 3e"));
    QCOMPARE(buffer.clear(), size_t(0));
}

// The README's bound of commands waiting for the UART.
void Tst_Command_Buffer::holds_the_readmes_2048()
{
    Command_Buffer buffer;
    for (int i = 0; i < 2048; ++i)
        QCOMPARE(buffer.push(3, QByteArray::number(i)).gave_way, -1);
    QCOMPARE(buffer.push(3, "newest").gave_way, 3);
    QCOMPARE(buffer.size(), size_t(2048));
    QByteArray frame;
    QVERIFY(buffer.take(&frame));
    QCOMPARE(frame, QByteArray("1"));
}

void Tst_Command_Buffer::one_thread_pushes_another_takes()
{
    constexpr int commands = 100000;
    Command_Buffer buffer(commands);
    std::thread pc_link([&buffer] {
        for (int i = 0; i < commands; ++i)
            buffer.push(3 + i % 3, QByteArray::number(i));
    });
    int next = 0;
    bool in_order = true;
    QElapsedTimer taking;
    taking.start();
    while (next < commands && taking.elapsed() < 30000) {
        QByteArray frame;
        if (buffer.take(&frame))
            in_order = in_order && frame.toInt() == next++;
    }
    pc_link.join();
    QCOMPARE(next, commands);
    QVERIFY(in_order);
    QCOMPARE(buffer.size(), size_t(0));
}

QTEST_GUILESS_MAIN(Tst_Command_Buffer)
#include "tst_command_buffer.moc"
