// The daemon as a process under load: large pictures to a PC that reads
// slowly or fast, with status frames streaming all the while.

#include "daemon_fixture.h"
#include "process_usage.h"

#include <QtTest>

#include <map>

namespace {

constexpr int large_mode = 2;
constexpr qint64 large_picture_bytes = default_picture_bytes;
// The README's bound on the memory records waiting for the PC may take.
constexpr qint64 queue_bound_bytes = 96 * 1024 * 1024;

Message large_picture_request(quint32 sequence)
{
    Message request = picture_request(sequence);
    request.mode = large_mode;
    return request;
}

// A temperature frame that carries its sequence number.
QByteArray numbered_status(int sequence)
{
    Message m;
    m.type = 6;
    m.temp_tec1 = float(sequence);
    return status_frame(m);
}

} // namespace

class Tst_Daemon_Load : public QObject
{
    Q_OBJECT
private slots:
    void slow_pc_gets_every_picture_within_the_memory_bound();
    void status_frames_keep_flowing_while_pictures_go_out();
};

// More pictures than the queue to the PC holds, asked for by a PC that has
// stopped reading: the daemon waits to take the rest rather than grow or drop
// any, and the PC gets every one, whole and in order, once it reads again.
void Tst_Daemon_Load::slow_pc_gets_every_picture_within_the_memory_bound()
{
    Daemon daemon({without_quarantine()});
    QVERIFY(daemon.started());
    QTcpSocket *pc = daemon.pc.connection();
    pc->setReadBufferSize(64 * 1024);
    const qint64 idle_bytes = process_resident_bytes(daemon.process.pid());

    constexpr int pictures = 7;
    QVERIFY(pictures * large_picture_bytes > queue_bound_bytes);
    for (quint32 i = 1; i <= pictures; ++i)
        daemon.pc.send(large_picture_request(i));
    // Status frames stream until the daemon has taken what pictures it will.
    int status_sent = 0;
    int captures = -1;
    QElapsedTimer unchanged;
    unchanged.start();
    for (QElapsedTimer waited; !waited.isValid() || (unchanged.elapsed() < 1500 && waited.elapsed() < 60000);) {
        if (!waited.isValid())
            waited.start();
        if (daemon.log().count(QStringLiteral("vyfoceno")) != captures) {
            captures = daemon.log().count(QStringLiteral("vyfoceno"));
            unchanged.restart();
        }
        daemon.uart.write(numbered_status(status_sent++));
        QTest::qWait(20);
    }
    const qint64 growth = process_peak_resident_bytes(daemon.process.pid()) - idle_bytes;
    const qint64 allowed = queue_bound_bytes + large_picture_bytes + 16 * 1024 * 1024;
    QVERIFY2(growth < allowed, qPrintable(QStringLiteral("grew by %1 MB, allowed %2 MB").arg(growth / 1e6).arg(allowed / 1e6)));

    pc->setReadBufferSize(0);
    quint32 next_picture = 1;
    QByteArray first_picture;
    int status_received = 0;
    while (next_picture <= pictures) {
        Message record;
        QVERIFY2(daemon.pc.receive(&record, 30000), qPrintable(QString::number(next_picture)));
        if (record.type == 6) {
            ++status_received;
            continue;
        }
        QCOMPARE(record.type, quint8(2));
        QCOMPARE(record.exposure_time, next_picture++);
        QVERIFY(daemon.has_picture(record, large_picture_bytes));
        if (first_picture.isEmpty())
            first_picture = record.data;
        QVERIFY(same_pixels(record.data, first_picture, default_picture_width, default_picture_height));
    }
    QVERIFY(!daemon.log().contains(QStringLiteral("zprava zahozena")));
    QVERIFY2(status_received > 0, qPrintable(QString::number(status_received)));
}

// With the debug log on, which works out every record's compressed size,
// status records still go out within a fraction of a second while large
// pictures go out one after another.
void Tst_Daemon_Load::status_frames_keep_flowing_while_pictures_go_out()
{
    Daemon daemon({QStringLiteral("QT_LOGGING_RULES=*.debug=true"), QStringLiteral("PELLUCAM_RASPIYUV_NOISE=1")});
    QVERIFY(daemon.started());
    constexpr int pictures = 12;
    for (quint32 i = 1; i <= pictures; ++i)
        daemon.pc.send(large_picture_request(i));

    std::map<int, qint64> written_at;
    QElapsedTimer clock;
    clock.start();
    qint64 next_write = 0;
    qint64 worst_ms = 0;
    int pictures_received = 0;
    int status_sent = 0;
    int status_received = 0;
    while (pictures_received < pictures && clock.elapsed() < 120000) {
        if (clock.elapsed() >= next_write) {
            written_at[status_sent] = clock.elapsed();
            daemon.uart.write(numbered_status(status_sent++));
            next_write += 20;
        }
        Message record;
        if (!daemon.pc.receive(&record, 5))
            continue;
        if (record.type == 2) {
            QVERIFY(daemon.has_picture(record, large_picture_bytes));
            ++pictures_received;
        } else if (record.type == 6) {
            ++status_received;
            // A delivery the threshold rule cut out of two frames carries no
            // number that was written; it says nothing of the delay.
            const float number = record.temp_tec1;
            if (number >= 0 && number < status_sent && number == int(number))
                worst_ms = qMax(worst_ms, clock.elapsed() - written_at[int(number)]);
        }
    }
    QCOMPARE(pictures_received, pictures);
    QVERIFY(status_received > 0);
    qInfo() << "slowest status record:" << worst_ms << "ms";
    QVERIFY2(worst_ms < 1000, qPrintable(QStringLiteral("a status record took %1 ms").arg(worst_ms)));
}

QTEST_GUILESS_MAIN(Tst_Daemon_Load)
#include "tst_daemon_load.moc"
