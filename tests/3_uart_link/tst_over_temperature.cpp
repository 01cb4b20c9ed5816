// Over-temperature episodes from the microcontroller's status records: frame
// 13 starts one and frame 15 ends it, both repeated while they hold; the
// start is logged once, with the temperatures reported last.

#include "3_uart_link/over_temperature.h"
#include "log_capture.h"
#include "record_of_type.h"

#include <QtTest>

namespace {

using Change = Over_Temperature_Episode::Change;

// Only the first TEC varies. The other four values are repeated as text in started_after(), so a
// change here must be made there too; all of them are exact in binary, so they print as written.
Message temperatures(float tec1)
{
    Message m = record_of_type(6);
    m.temp_tec1 = tec1;
    m.temp_tec2 = 70;
    m.temp_tec3 = 69.25f;
    m.temp_tec4 = 68;
    m.temp_mosfet = 80.5f;
    return m;
}

// Expected when frame 13 comes before any type 6 record.
const QString started_unknown = QStringLiteral("teplota prekrocena, uC hlasi prehrati; teploty zatim nehlaseny");

QString started_after(float tec1)
{
    return QStringLiteral("teplota prekrocena, uC hlasi prehrati; posledni teploty TEC %1 70 69.25 68 MOSFET 80.5")
        .arg(double(tec1));
}

} // namespace

// Stands outside the unnamed namespace because the macro must be used at global scope; QFETCH
// needs it to carry a list of Change in a table column.
Q_DECLARE_METATYPE(Change)

class Tst_Over_Temperature : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_message_type(); }
    void episodes_data();
    void episodes();
    void lasted_is_from_the_start_to_the_end();
};

void Tst_Over_Temperature::episodes_data()
{
    QTest::addColumn<QList<Message>>("statuses");
    QTest::addColumn<QList<Change>>("changes");
    QTest::addColumn<QStringList>("warnings");
    const Change none = Change::none, started = Change::started, ended = Change::ended;
    // The frames that start and end an episode.
    const Message over = record_of_type(13), ok = record_of_type(15);
    QTest::newRow("13 before any temperatures") << QList<Message>{over} << QList<Change>{started}
                                                << QStringList{started_unknown};
    // Two reports differ so that the line shows which was kept: 71.5, not the earlier 60.
    QTest::newRow("13 after temperatures: the last ones")
        << QList<Message>{temperatures(60), temperatures(71.5f), over} << QList<Change>{none, none, started}
        << QStringList{started_after(71.5f)};
    QTest::newRow("13 again and again: one start") << QList<Message>{over, over, over}
                                                   << QList<Change>{started, none, none} << QStringList{started_unknown};
    QTest::newRow("15 with no episode") << QList<Message>{ok, ok} << QList<Change>{none, none} << QStringList();
    QTest::newRow("an episode ends once") << QList<Message>{over, ok, ok} << QList<Change>{started, ended, none}
                                          << QStringList{started_unknown};
    // The 75 comes after the start was logged, so it neither alters that line nor adds another.
    QTest::newRow("temperatures during an episode")
        << QList<Message>{over, temperatures(75), over, ok} << QList<Change>{started, none, none, ended}
        << QStringList{started_unknown};
    // The 72.25 arrives between the episodes: the first start has no temperatures to quote, the
    // second quotes these.
    QTest::newRow("two episodes, each logged")
        << QList<Message>{over, ok, temperatures(72.25f), over, ok}
        << QList<Change>{started, ended, none, started, ended} << QStringList{started_unknown, started_after(72.25f)};
    QList<Message> others;
    for (quint8 type : {9, 10, 11, 12, 14, 99})
        others.append(record_of_type(type));
    // The 6 must equal the number of types listed above, since the changes are compared record by
    // record.
    QTest::newRow("other status types change nothing") << others << QVector<Change>(6, none).toList() << QStringList();
}

// One episode object follows the whole row, so each result depends on the records before it. Both
// lists are compared whole: a repeated or extra log line fails as a missing one does.
void Tst_Over_Temperature::episodes()
{
    QFETCH(QList<Message>, statuses);
    QFETCH(QList<Change>, changes);
    QFETCH(QStringList, warnings);
    Log_Capture log;
    Over_Temperature_Episode episode;
    QList<Change> followed;
    for (const Message &m : statuses)
        followed.append(episode.follow(m));
    QCOMPARE(followed, changes);
    QCOMPARE(log.lines(), warnings);
}

void Tst_Over_Temperature::lasted_is_from_the_start_to_the_end()
{
    Log_Capture quiet;
    Over_Temperature_Episode episode;
    QElapsedTimer around;
    around.start();
    QCOMPARE(episode.follow(record_of_type(13)), Change::started);
    QElapsedTimer within;
    within.start();
    // The wait gives the repeated 13 below something to spoil: if it restarted the count, the
    // episode would last about 0 ms, not at least 50.
    QVERIFY(QTest::qWaitFor([&within] { return within.elapsed() >= 50; }, 5000));
    QCOMPARE(episode.follow(record_of_type(13)), Change::none);
    const qint64 inner = within.elapsed();
    QCOMPARE(episode.follow(record_of_type(15)), Change::ended);
    const qint64 outer = around.elapsed();
    // The timer started after the first 13 and read before the 15 gives the lower bound; the one
    // started before the 13 and read after the 15 gives the upper. No fixed tolerance is needed,
    // however slow the machine.
    QVERIFY2(episode.lasted_ms() >= inner && episode.lasted_ms() <= outer,
             qPrintable(QStringLiteral("%1 ms, between %2 and %3").arg(episode.lasted_ms()).arg(inner).arg(outer)));
}

QTEST_GUILESS_MAIN(Tst_Over_Temperature)
#include "tst_over_temperature.moc"
