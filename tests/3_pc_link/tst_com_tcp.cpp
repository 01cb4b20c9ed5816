#include "1_ground/counters.h"
#include "3_pc_link/com_tcp.h"
#include "3_pc_link/compressed_size.h"
#include "cpu_use.h"
#include "log_capture.h"
#include "pc_link_fixture.h"
#include "scripted_resolver.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <sys/socket.h>

namespace {

constexpr int wait_ms = 5000;
// A record that should not come would be there by then: the link has
// nothing else to do.
constexpr int nothing_more_window_ms = 300;
// A link that retried in a tight loop would show in this much of the CPU.
constexpr int retrying_window_ms = 1500;
// A length prefix just over the README's bound of 16 MiB a record.
constexpr quint32 over_the_record_bound = 16 * 1024 * 1024 + 1;

Message record_of_type(quint8 type, const QByteArray &data = QByteArray())
{
    Message m;
    m.type = type;
    m.exposure_time = 1000u + type;
    m.data = data;
    return m;
}

const QString skipped_figure = QStringLiteral("velikost po neuvedena: zlib nestiha");

QByteArray noise(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random{quint32(size)};
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class Tst_Com_Tcp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_message_type(); }
    void compressed_size_is_what_qcompress_gives_data();
    void compressed_size_is_what_qcompress_gives();
    void compressed_size_of_a_file_cut_short_is_no_figure();
    void requests_for_a_camera_that_falls_behind_are_bounded();
    void routes_every_whole_record_data();
    void routes_every_whole_record();
    void drops_records_that_do_not_decode_whole_data();
    void drops_records_that_do_not_decode_whole();
    void every_drop_names_its_reason_and_counts_once_data();
    void every_drop_names_its_reason_and_counts_once();
    void trickled_record_is_timed_from_its_first_byte();
    void large_record_on_a_slow_link_arrives();
    void sends_records_whole_and_in_order();
    void compressed_size_figure_never_holds_a_record();
    void records_from_two_threads_arrive_whole_and_in_order();
    void records_flow_again_after_the_pc_closes_data();
    void records_flow_again_after_the_pc_closes();
    void records_sent_during_an_outage_arrive_afterwards();
    void record_cut_off_by_a_drop_goes_out_whole_again_data();
    void record_cut_off_by_a_drop_goes_out_whole_again();
    void records_kept_for_an_absent_pc_are_bounded();
    void pc_that_closes_at_once_is_tried_once_a_second();
    void pc_by_a_name_that_resolves_late();
    void pc_by_the_name_localhost();
    void every_address_of_a_name_is_tried_in_turn();
    void picture_counts_as_taken_only_once_it_has_gone_whole_data();
    void picture_counts_as_taken_only_once_it_has_gone_whole();
};

void Tst_Com_Tcp::compressed_size_is_what_qcompress_gives_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("header_size");
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("a status record") << struct_toarray(record_of_type(6)) << 80;
    QTest::newRow("a status record, all header") << struct_toarray(record_of_type(6)) << 0;
    QTest::newRow("3 MB that do not compress") << noise(3 * 1024 * 1024 + 17) << 80;
    QByteArray pattern;
    for (int i = 0; i < 200000; ++i)
        pattern.append(char(i % 97)).append(char(i / 1000));
    QTest::newRow("a pattern that does") << pattern << 80;
    QTest::newRow("a pattern cut off-step") << pattern << 262145;
}

void Tst_Com_Tcp::compressed_size_is_what_qcompress_gives()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, header_size);
    QCOMPARE(qcompress_size(bytes.left(header_size), bytes.mid(header_size)), qint64(qCompress(bytes).size()));
    QCOMPARE(qcompress_size(bytes), qint64(qCompress(bytes).size()));
}

// A picture's file cut short (a disk error, another program) while its
// figure is worked out: no figure, and no fault reading what is gone.
void Tst_Com_Tcp::compressed_size_of_a_file_cut_short_is_no_figure()
{
    QTemporaryDir directory;
    QFile file(directory.filePath(QStringLiteral("output.rgb")));
    const QByteArray pixels(1024 * 1024, 'p');
    QVERIFY(file.open(QIODevice::ReadWrite) && file.write(pixels) == pixels.size());
    file.flush();
    QString error;
    const Picture_File picture = Picture_File::open(file.fileName(), &error);
    QVERIFY2(picture.is_open(), qPrintable(error));
    QCOMPARE(qcompress_size(QByteArray(), QByteArray(), picture), qint64(qCompress(pixels).size()));
    QVERIFY(file.resize(1000));
    QCOMPARE(qcompress_size(QByteArray(), QByteArray(), picture), qint64(-1));
}

namespace {

// A camera whose thread is held up: what is handed to it waits until the
// test lets it go on.
struct Held_Up_Camera
{
    QThread thread;
    QObject object;
    QSemaphore go_on;

    Held_Up_Camera()
    {
        object.moveToThread(&thread);
        thread.start();
        QSemaphore held;
        QMetaObject::invokeMethod(&object, [this, &held] {
            held.release();
            go_on.acquire();
        }, Qt::QueuedConnection);
        held.acquire();
    }
    ~Held_Up_Camera()
    {
        go_on.release();
        thread.quit();
        thread.wait();
    }
};

} // namespace

// The camera's thread falls behind a PC that asks for picture after
// picture: the requests on their way to it are bounded (the README's 8 MiB,
// three of 2 MiB), the rest refused as the camera refuses them, and once it
// has taken them, a new one goes to it again.
void Tst_Com_Tcp::requests_for_a_camera_that_falls_behind_are_bounded()
{
    constexpr int requests = 10, in_flight = 3;
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    Com_Tcp *worker = link.worker;
    QVERIFY(QObject::disconnect(worker, &Com_Tcp::render_new_image, &link.to_camera, nullptr));
    Held_Up_Camera camera;
    QAtomicInt taken;
    QObject::connect(worker, &Com_Tcp::render_new_image, &camera.object, [worker, &taken](const Message &request) {
        worker->picture_request_taken(request);
        ++taken;
    });
    const qint64 refused_before = reading(Counter::refused_requests);
    for (int i = 0; i < requests; ++i)
        link.pc.send(record_of_type(1, QByteArray(2 * 1024 * 1024, char('a' + i))));
    const QString refused = QStringLiteral("prilis mnoho cekajicich snimku, zadost zahozena");
    QTRY_COMPARE_WITH_TIMEOUT(log.count(refused), requests - in_flight, wait_ms);
    // Counted on the link's thread after the line is logged.
    QTRY_COMPARE_WITH_TIMEOUT(reading(Counter::refused_requests) - refused_before, qint64(requests - in_flight), wait_ms);

    camera.go_on.release();
    QTRY_COMPARE_WITH_TIMEOUT(taken.loadAcquire(), in_flight, wait_ms);
    link.pc.send(record_of_type(1, QByteArray(2 * 1024 * 1024, 'z')));
    QTRY_COMPARE_WITH_TIMEOUT(taken.loadAcquire(), in_flight + 1, wait_ms);
    QCOMPARE(log.count(refused), requests - in_flight);
}

void Tst_Com_Tcp::routes_every_whole_record_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<int>>("camera_types");
    QTest::addColumn<QList<int>>("uC_types");

    const QByteArray request = framed(struct_toarray(record_of_type(1)));
    const QByteArray command = framed(struct_toarray(record_of_type(3)));
    QTest::newRow("picture request") << QList<QByteArray>{request} << QList<int>{1} << QList<int>{};
    QTest::newRow("type 2 from the PC is a command") << QList<QByteArray>{framed(struct_toarray(record_of_type(2)))}
                                                     << QList<int>{} << QList<int>{2};
    QTest::newRow("5000-byte record") << QList<QByteArray>{framed(struct_toarray(record_of_type(8, QByteArray(4920, 'a'))))}
                                      << QList<int>{} << QList<int>{8};
    QTest::newRow("5001-byte record") << QList<QByteArray>{framed(struct_toarray(record_of_type(8, QByteArray(4921, 'a'))))}
                                      << QList<int>{} << QList<int>{8};
    QTest::newRow("two records in one write") << QList<QByteArray>{request + command}
                                              << QList<int>{1} << QList<int>{3};
    QList<QByteArray> bytewise;
    for (char byte : command + request)
        bytewise.append(QByteArray(1, byte));
    QTest::newRow("one byte at a time") << bytewise << QList<int>{1} << QList<int>{3};
    QTest::newRow("record and a half, then the rest")
        << QList<QByteArray>{command + request.left(30), request.mid(30)} << QList<int>{1} << QList<int>{3};
}

void Tst_Com_Tcp::routes_every_whole_record()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<int>, camera_types);
    QFETCH(QList<int>, uC_types);

    Pc_Link link;
    QVERIFY(link.pc.connection());
    for (const QByteArray &bytes : writes)
        link.pc.send_raw(bytes);

    QTRY_COMPARE_WITH_TIMEOUT(link.dispatched(), camera_types.size() + uC_types.size(), wait_ms);
    QList<int> to_camera, to_uC;
    for (const Message &m : link.to_camera.records)
        to_camera.append(m.type);
    for (const Message &m : link.to_uC.records)
        to_uC.append(m.type);
    QCOMPARE(to_camera, camera_types);
    QCOMPARE(to_uC, uC_types);
    for (const Message &m : link.to_camera.records + link.to_uC.records)
        QCOMPARE(m.exposure_time, 1000u + m.type);
}

void Tst_Com_Tcp::drops_records_that_do_not_decode_whole_data()
{
    QTest::addColumn<QByteArray>("bad_record");
    const QByteArray whole = struct_toarray(record_of_type(8, "xyz"));
    QTest::newRow("length prefix 0") << QByteArray();
    QTest::newRow("fields cut short") << whole.left(60);
    QTest::newRow("payload cut short") << whole.left(whole.size() - 1);
}

void Tst_Com_Tcp::drops_records_that_do_not_decode_whole()
{
    QFETCH(QByteArray, bad_record);
    Log_Capture log;
    Pc_Link link;
    link.pc.send_raw(framed(bad_record) + framed(struct_toarray(record_of_type(5))));

    QTRY_COMPARE_WITH_TIMEOUT(link.to_uC.records.size(), 1, wait_ms);
    QCOMPARE(link.to_uC.records.first().type, quint8(5));
    QVERIFY(link.to_camera.records.isEmpty());
    QVERIFY(log.contains(QStringLiteral("neuplna zprava zahozena")));
}

enum class Drop { close, reset, oversized, partial, close_in_mid_record };
Q_DECLARE_METATYPE(Drop)

void Tst_Com_Tcp::every_drop_names_its_reason_and_counts_once_data()
{
    QTest::addColumn<Drop>("drop");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("oversized");
    QTest::addColumn<int>("partial");
    QTest::newRow("the PC closes") << Drop::close << "closed by the PC" << QString() << 0 << 0;
    QTest::newRow("the PC resets") << Drop::reset << "reset by the PC" << QString() << 0 << 0;
    QTest::newRow("a record over the README's 16 MiB")
        << Drop::oversized << QStringLiteral("record of %1 bytes announced, over the bound").arg(over_the_record_bound)
        << QStringLiteral("prilis velka zprava: %1 bajtu, spojeni se obnovi").arg(over_the_record_bound) << 1 << 0;
    QTest::newRow("a record left half-sent") << Drop::partial << "the rest of a record did not come within 300 ms"
                                             << "zbytek zpravy neprisel" << 0 << 1;
    QTest::newRow("the PC closes in mid-record") << Drop::close_in_mid_record << "closed by the PC"
                                                 << "spojeni ztraceno uprostred zpravy, zahozeno bajtu: 50" << 0 << 1;
}

// However the connection ends, the next one starts afresh: a record on it is
// the only one that comes through, nothing of the last connection's bytes.
void Tst_Com_Tcp::every_drop_names_its_reason_and_counts_once()
{
    QFETCH(Drop, drop);
    QFETCH(QString, reason);
    QFETCH(QString, line);
    QFETCH(int, oversized);
    QFETCH(int, partial);
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp pripojeno")), wait_ms);
    const quint64 oversized_before = quint64(reading(Counter::dropped_oversized));
    const quint64 partial_before = quint64(reading(Counter::dropped_partial));
    QTcpSocket *pc = link.pc.connection();
    const QByteArray request = framed(struct_toarray(record_of_type(1)));
    switch (drop) {
    case Drop::close:
        pc->disconnectFromHost();
        break;
    case Drop::reset: {
        const linger at_once{1, 0};
        QVERIFY(::setsockopt(int(pc->socketDescriptor()), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once) == 0);
        pc->close();
        break;
    }
    case Drop::oversized:
        link.pc.send_raw(size_tobytes(over_the_record_bound) + QByteArray(1000, 'z'));
        break;
    case Drop::partial:
        link.pc.send_raw(request.left(40));
        break;
    case Drop::close_in_mid_record:
        link.pc.send_raw(request.left(50));
        pc->disconnectFromHost();
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp odpojeno: ") + reason), wait_ms);
    // The drop is logged after the disconnection, by the link's own thread.
    QTRY_VERIFY_WITH_TIMEOUT(line.isEmpty() || log.contains(line), wait_ms);
    QVERIFY(link.pc.accept(wait_ms));
    link.pc.send_raw(request);
    QTRY_COMPARE_WITH_TIMEOUT(link.to_camera.records.size(), 1, wait_ms);
    QCOMPARE(link.dispatched(), 1);
    QCOMPARE(quint64(reading(Counter::dropped_oversized)) - oversized_before, quint64(oversized));
    QCOMPARE(quint64(reading(Counter::dropped_partial)) - partial_before, quint64(partial));
    QVERIFY2(!log.contains(QStringLiteral("Unknown error")), qPrintable(log.lines().join('\n')));
}

// A byte at a time, each well within the time-out of the one before: the
// record is still dropped once the time-out has passed since its first byte.
void Tst_Com_Tcp::trickled_record_is_timed_from_its_first_byte()
{
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    const QByteArray request = framed(struct_toarray(record_of_type(1)));
    constexpr int byte_gap_ms = 100;
    QElapsedTimer since_first_byte;
    since_first_byte.start();
    int sent = 0;
    while (sent < request.size() && link.pc.connection()->state() == QAbstractSocket::ConnectedState) {
        link.pc.send_raw(request.mid(sent++, 1));
        QTest::qWait(byte_gap_ms);
    }
    QVERIFY(link.pc.wait_for_drop(wait_ms));
    QVERIFY2(sent < 30, qPrintable(QString::number(sent)));
    QVERIFY(since_first_byte.elapsed() >= 300);
    QVERIFY(log.contains(QStringLiteral("zbytek zpravy neprisel")));
    QCOMPARE(link.to_camera.records.size(), 0);
}

// A record of 128 KiB at 128 KiB/s, well past the 300 ms for small records:
// its prefix gives it two seconds at the least rate, and it arrives whole.
void Tst_Com_Tcp::large_record_on_a_slow_link_arrives()
{
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    const QByteArray request = framed(struct_toarray(record_of_type(1, noise(128 * 1024))));
    constexpr int pieces = 16;
    constexpr int piece_gap_ms = 60;
    const int piece_bytes = request.size() / pieces + 1;
    QElapsedTimer sending;
    sending.start();
    for (int sent = 0; sent < request.size(); sent += piece_bytes) {
        link.pc.send_raw(request.mid(sent, piece_bytes));
        QTest::qWait(piece_gap_ms);
    }
    QTRY_COMPARE_WITH_TIMEOUT(link.to_camera.records.size(), 1, wait_ms);
    QVERIFY2(sending.elapsed() > 3 * 300, qPrintable(QString::number(sending.elapsed())));
    QCOMPARE(link.to_camera.records.first().data, noise(128 * 1024));
    QVERIFY(!log.contains(QStringLiteral("zbytek zpravy neprisel")));
}

void Tst_Com_Tcp::sends_records_whole_and_in_order()
{
    Log_Capture log;
    Pc_Link link;
    const QList<Message> sent{record_of_type(6), record_of_type(14, "abc"), record_of_type(2, QByteArray(100000, 'p'))};
    for (const Message &m : sent)
        link.send_to_pc(m);

    for (const Message &expected : sent) {
        Message received;
        QVERIFY(link.pc.receive(&received, wait_ms));
        QString difference;
        QVERIFY2(same_record(received, expected, &difference), qPrintable(difference));
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().count(QStringLiteral("poslano")) == 3, wait_ms);
    QVERIFY(log.lines().contains(QStringLiteral("velikost pred  83")));
    // Each record's lines come in their order: its dump and sizes, then "poslano".
    int dumps = 0, sizes = 0, sent_lines = 0;
    for (const QString &line : log.lines()) {
        dumps += line.startsWith(QLatin1String("temperatures: ")) ? 1 : 0;
        sizes += line.startsWith(QLatin1String("velikost pred ")) ? 1 : 0;
        sent_lines += line == QLatin1String("poslano") ? 1 : 0;
        QVERIFY2(sent_lines <= sizes && sizes <= dumps, qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
    // The compressed size of a small record is logged at once; a large
    // record's beside the link, or a line says it is skipped.
    for (const Message &m : sent.mid(0, 2))
        QVERIFY(log.lines().contains(QStringLiteral("velikost po  %1").arg(qCompress(struct_toarray(m)).size())));
    const QString large = QStringLiteral("velikost po  %1").arg(qCompress(struct_toarray(sent.last())).size());
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(large) || log.contains(skipped_figure), wait_ms);
}

// The figure is worked out only while its record waits in the queue, one at a
// time: it never keeps a record in memory, nor holds the others up.
void Tst_Com_Tcp::compressed_size_figure_never_holds_a_record()
{
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    link.pc.connection()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    link.pc.connection()->setReadBufferSize(64 * 1024);
    // Larger than the sockets' buffers, so that it waits in the queue, and
    // quick to compress, for the helper at its lowest share beside busy cores.
    const Message waiting = record_of_type(2, QByteArray(16 * 1024 * 1024, 'a'));
    const Message behind = record_of_type(2, noise(1024 * 1024));
    link.send_to_pc(waiting);
    link.send_to_pc(behind);
    link.send_to_pc(record_of_type(6));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(skipped_figure), wait_ms);
    const QString figure = QStringLiteral("velikost po  %1").arg(qCompress(struct_toarray(waiting)).size());
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(figure), 4 * wait_ms);

    link.pc.connection()->setReadBufferSize(0);
    for (const Message &expected : {waiting, behind, record_of_type(6)}) {
        Message received;
        QVERIFY(link.pc.receive(&received, 4 * wait_ms));
        QString difference;
        QVERIFY2(same_record(received, expected, &difference), qPrintable(difference));
    }

    // Read at once, a large record leaves the queue long before zlib is done.
    const int skipped_before = log.lines().count(skipped_figure);
    const Message fast = record_of_type(2, noise(16 * 1024 * 1024 + 4));
    link.send_to_pc(fast);
    Message received;
    QVERIFY(link.pc.receive(&received, 4 * wait_ms));
    QTRY_COMPARE_WITH_TIMEOUT(log.lines().count(skipped_figure), skipped_before + 1, wait_ms);
    QVERIFY(!log.lines().contains(QStringLiteral("velikost po  %1").arg(qCompress(struct_toarray(fast)).size())));
}

// Status records come straight from the serial thread while the link thread
// writes pictures to a PC that reads slower than they come: each record
// arrives whole and once, each thread's in the order it gave them.
void Tst_Com_Tcp::records_from_two_threads_arrive_whole_and_in_order()
{
    Pc_Link link;
    QVERIFY(link.pc.connection());
    link.pc.connection()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    constexpr quint32 pictures = 4, statuses = 3000;
    for (quint32 i = 0; i < pictures; ++i) {
        Message picture = record_of_type(2, QByteArray(3 * 1024 * 1024 + int(i), char('a' + i)));
        picture.exposure_time = 1000000 + i;
        link.send_reply_to_pc(picture);
    }
    QThread serial;
    Com_Tcp *worker = link.worker;
    QObject sender;
    sender.moveToThread(&serial);
    serial.start();
    QMetaObject::invokeMethod(&sender, [worker] {
        for (quint32 i = 0; i < statuses; ++i) {
            Message status = record_of_type(6);
            status.exposure_time = i;
            worker->send_message_to_pc(status);
        }
    }, Qt::QueuedConnection);

    quint32 next_status = 0, next_picture = 0;
    while (next_status < statuses || next_picture < pictures) {
        Message received;
        QVERIFY2(link.pc.receive(&received, 4 * wait_ms), qPrintable(QStringLiteral("%1 %2").arg(next_status).arg(next_picture)));
        if (received.type == 6) {
            QCOMPARE(received.exposure_time, next_status++);
        } else {
            QCOMPARE(received.exposure_time, 1000000 + next_picture);
            QCOMPARE(received.data, QByteArray(3 * 1024 * 1024 + int(next_picture), char('a' + next_picture)));
            ++next_picture;
        }
    }
    serial.quit();
    serial.wait();
    Message extra;
    QVERIFY(!link.pc.receive(&extra, nothing_more_window_ms));
}

void Tst_Com_Tcp::records_flow_again_after_the_pc_closes_data()
{
    QTest::addColumn<bool>("from_another_thread");
    QTest::newRow("the link's own thread") << false;
    QTest::newRow("the serial thread") << true;
}

// However the PC ends a connection, the next one carries what comes after.
void Tst_Com_Tcp::records_flow_again_after_the_pc_closes()
{
    QFETCH(bool, from_another_thread);
    Pc_Link link;
    QThread serial;
    QObject sender;
    sender.moveToThread(&serial);
    serial.start();
    Com_Tcp *worker = link.worker;
    const auto send = [&](quint32 sequence) {
        Message status = record_of_type(6);
        status.exposure_time = sequence;
        if (from_another_thread)
            QMetaObject::invokeMethod(&sender, [worker, status] { worker->send_message_to_pc(status); }, Qt::QueuedConnection);
        else
            link.send_to_pc(status);
    };
    for (quint32 round = 0; round < 3; ++round) {
        QVERIFY(link.pc.connection());
        send(round * 10);
        Message received;
        QVERIFY2(link.pc.receive(&received, wait_ms), qPrintable(QString::number(round)));
        QCOMPARE(received.exposure_time, round * 10);
        link.pc.connection()->disconnectFromHost();
        QVERIFY(link.pc.accept(wait_ms));
    }
    send(99);
    Message last;
    QVERIFY(link.pc.receive(&last, wait_ms));
    QCOMPARE(last.exposure_time, 99u);
    serial.quit();
    serial.wait();
}

// A PC that is down refuses at once; the link retries once a second, not in
// a tight loop, and keeps what it was given for when the PC is back.
void Tst_Com_Tcp::records_sent_during_an_outage_arrive_afterwards()
{
    Log_Capture log;
    Pc_Link link;
    link.pc.stop_listening();
    link.pc.connection()->abort();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp odpojeno")), wait_ms);

    QList<Message> sent;
    for (quint8 type : {6, 9, 10, 11, 12})
        sent.append(record_of_type(type));
    for (const Message &m : sent)
        link.send_to_pc(m);
    // The link takes them while the PC is away, not only once it is back.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines().count(QStringLiteral("velikost pred  80")), sent.size(), 500);

    const double cpu_share = cpu_share_while_waiting(retrying_window_ms);
    QVERIFY2(cpu_share < 0.3, qPrintable(QStringLiteral("CPU share while retrying: %1").arg(cpu_share)));

    QVERIFY(link.pc.listen());
    QVERIFY(link.pc.accept(wait_ms));
    for (const Message &expected : sent) {
        Message received;
        QVERIFY(link.pc.receive(&received, wait_ms));
        QCOMPARE(received.type, expected.type);
    }
}

// A record must never continue on a new connection without its prefix.
void Tst_Com_Tcp::record_cut_off_by_a_drop_goes_out_whole_again_data()
{
    QTest::addColumn<bool>("from_a_file");
    QTest::addColumn<bool>("closed_gracefully");
    QTest::newRow("in memory, reset") << false << false;
    QTest::newRow("in memory, closed") << false << true;
    QTest::newRow("from its file, reset") << true << false;
    QTest::newRow("from its file, closed") << true << true;
}

void Tst_Com_Tcp::record_cut_off_by_a_drop_goes_out_whole_again()
{
    QFETCH(bool, from_a_file);
    QFETCH(bool, closed_gracefully);
    Log_Capture log;
    Pc_Link link;
    // A small window keeps most of the record in the device when the drop comes.
    link.pc.connection()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    Message picture = record_of_type(2, QByteArray(32 * 1024 * 1024, 'q'));
    QTemporaryDir directory;
    if (from_a_file) {
        QFile file(directory.filePath(QStringLiteral("output.rgb")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(picture.data) == picture.data.size());
        file.close();
        QString error;
        const Picture_File opened = Picture_File::open(file.fileName(), &error);
        QVERIFY2(opened.is_open(), qPrintable(error));
        Message header = picture;
        header.data = QByteArray();
        Com_Tcp *worker = link.worker;
        QMetaObject::invokeMethod(worker, [worker, header, opened] { worker->send_reply_to_pc(header, opened); },
                                  Qt::QueuedConnection);
    } else {
        link.send_to_pc(picture);
    }

    QVERIFY(link.pc.wait_for_bytes(1024 * 1024, wait_ms));
    if (closed_gracefully)
        link.pc.connection()->disconnectFromHost();
    else
        link.pc.connection()->abort();

    QVERIFY(link.pc.accept(wait_ms));
    link.send_to_pc(record_of_type(6));
    Message received;
    QVERIFY(link.pc.receive(&received, 20000));
    QString difference;
    QVERIFY2(same_record(received, picture, &difference), qPrintable(difference));
    QVERIFY(link.pc.receive(&received, wait_ms));
    QCOMPARE(received.type, quint8(6));
    // The link handles the drop without touching the closed socket.
    QVERIFY2(!log.contains(QStringLiteral("QIODevice::")), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// Weeks without the PC must not fill the board's memory: the newest records
// stay, the oldest give way a block of them at a time.
void Tst_Com_Tcp::records_kept_for_an_absent_pc_are_bounded()
{
    // The README's figure: status records give way about 195 at a time.
    constexpr int per_block = 195;
    Log_Capture log;
    Pc_Link link(3 * (Outgoing_Queue::block_size + Outgoing_Queue::piece_overhead));
    link.pc.stop_listening();
    link.pc.connection()->abort();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp odpojeno")), wait_ms);

    constexpr quint32 sent = 10 * per_block + 5;
    for (quint32 i = 0; i < sent; ++i) {
        Message status = record_of_type(6);
        status.exposure_time = i;
        link.send_to_pc(status);
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().count(QStringLiteral("velikost pred  80")) == int(sent), wait_ms);
    QVERIFY(log.contains(QStringLiteral("fronta pro pc plna, zprava zahozena: typ 6 x%1").arg(per_block)));

    QVERIFY(link.pc.listen());
    QVERIFY(link.pc.accept(wait_ms));
    const quint32 kept = 2 * per_block + 5;
    for (quint32 i = 0; i < kept; ++i) {
        Message received;
        QVERIFY(link.pc.receive(&received, wait_ms));
        QCOMPARE(received.exposure_time, sent - kept + i);
    }
    Message extra;
    QVERIFY(!link.pc.receive(&extra, nothing_more_window_ms));
}

// However a connection ends, the next attempt waits out its second.
void Tst_Com_Tcp::pc_that_closes_at_once_is_tried_once_a_second()
{
    Log_Capture log;
    Pc_Link link;
    QVERIFY(link.pc.connection());
    link.pc.connection()->close();
    int connections = 0;
    QElapsedTimer storm;
    storm.start();
    while (storm.elapsed() < 5000) {
        if (QTcpSocket *connection = link.pc.accept(int(qMax<qint64>(1, 5000 - storm.elapsed())))) {
            connection->close();
            ++connections;
        }
    }
    QVERIFY2(connections >= 3 && connections <= 6, qPrintable(QStringLiteral("%1 connections in 5 s").arg(connections)));
    QVERIFY2(log.lines().size() <= 2 * (connections + 2), qPrintable(log.lines().join(QLatin1Char('\n'))));
}

// A name that does not resolve is one failed attempt, paced as a refusal and
// logged once; once it resolves the link connects to what it resolved to.
void Tst_Com_Tcp::pc_by_a_name_that_resolves_late()
{
    Log_Capture log;
    Fake_Pc pc;
    const QString not_found = QStringLiteral("Host not found");
    auto *resolver = new Scripted_Resolver({{{}, not_found}, {{}, not_found}, {{}, not_found},
                                            {{QHostAddress(QHostAddress::LocalHost)}, {}}});
    Network network;
    network.destination_address = QStringLiteral("lab-pc");
    network.port = pc.port();
    QThread thread;
    auto *worker = new Com_Tcp(network, resolver);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QElapsedTimer waited;
    waited.start();
    thread.start();
    QVERIFY(pc.accept(wait_ms + 3000));
    QVERIFY2(waited.elapsed() >= 2500, qPrintable(QStringLiteral("connected after %1 ms").arg(waited.elapsed())));
    QCOMPARE(resolver->names(), (QStringList{"lab-pc", "lab-pc", "lab-pc", "lab-pc"}));
    QCOMPARE(log.count(QStringLiteral("tcp nelze najit adresu pc lab-pc: Host not found")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp pripojeno")), wait_ms);
    QVERIFY(log.contains(QStringLiteral("tcp adresa pc lab-pc: 127.0.0.1")));
    thread.quit();
    thread.wait();
}

void Tst_Com_Tcp::pc_by_the_name_localhost()
{
    Log_Capture log;
    Fake_Pc pc;
    Network network;
    network.destination_address = QStringLiteral("localhost");
    network.port = pc.port();
    QThread thread;
    auto *worker = new Com_Tcp(network);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QVERIFY(pc.accept(wait_ms));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp adresa pc localhost: 127.0.0.1")), wait_ms);
    thread.quit();
    thread.wait();
}

// Addresses where no PC listens are tried and logged once each, in the
// order given, then the one that answers; the next attempt, after a drop,
// goes through them again.
void Tst_Com_Tcp::every_address_of_a_name_is_tried_in_turn()
{
    Log_Capture log;
    Fake_Pc pc;
    const QList<QHostAddress> addresses{QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.3")),
                                        QHostAddress(QHostAddress::LocalHost)};
    auto *resolver = new Scripted_Resolver({{addresses, {}}, {addresses, {}}});
    Network network;
    network.destination_address = QStringLiteral("lab-pc");
    network.port = pc.port();
    QThread thread;
    auto *worker = new Com_Tcp(network, resolver);
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QVERIFY(pc.accept(wait_ms));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("tcp pripojeno")), wait_ms);
    const QString refused = QStringLiteral(":%1: Connection refused").arg(pc.port());
    QCOMPARE(log.count(QStringLiteral("tcp nelze pripojit 127.0.0.2") + refused), 1);
    QCOMPARE(log.count(QStringLiteral("tcp nelze pripojit 127.0.0.3") + refused), 1);
    const QStringList lines = log.lines();
    const auto index_of = [&lines](const QString &start) {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(start))
                return i;
        }
        return -1;
    };
    QVERIFY(index_of(QStringLiteral("tcp nelze pripojit 127.0.0.2")) < index_of(QStringLiteral("tcp nelze pripojit 127.0.0.3")));
    QVERIFY(index_of(QStringLiteral("tcp nelze pripojit 127.0.0.3")) < index_of(QStringLiteral("tcp adresa pc lab-pc: 127.0.0.1")));

    pc.connection()->disconnectFromHost();
    QVERIFY(pc.accept(wait_ms));
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("tcp nelze pripojit 127.0.0.3") + refused), 2, wait_ms);
    QCOMPARE(resolver->names(), (QStringList{"lab-pc", "lab-pc"}));
    QCOMPARE(log.count(QStringLiteral("tcp adresa pc lab-pc: 127.0.0.1")), 1);
    thread.quit();
    thread.wait();
}

// A picture is taken once it has gone back to the PC whole: one whose file
// stops reading while it goes out (a disk error, a file cut short) ends the
// connection, whose stream is past its header, and counts as failed.
void Tst_Com_Tcp::picture_counts_as_taken_only_once_it_has_gone_whole_data()
{
    QTest::addColumn<bool>("cut_short");
    QTest::addColumn<bool>("before_it_goes");
    QTest::newRow("whole") << false << false;
    QTest::newRow("file cut short while it goes out") << true << false;
    // The debug log's compressed-size figure reads the file as well.
    QTest::newRow("file cut short before it goes out") << true << true;
}

void Tst_Com_Tcp::picture_counts_as_taken_only_once_it_has_gone_whole()
{
    QFETCH(bool, cut_short);
    QFETCH(bool, before_it_goes);
    Log_Capture log;
    Pc_Link link;
    // A small window holds the picture in the device while its file is cut.
    link.pc.connection()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    const qint64 taken = reading(Counter::pictures_taken);
    const qint64 failed = reading(Counter::pictures_failed);
    QTemporaryDir directory;
    QFile file(directory.filePath(QStringLiteral("output.rgb")));
    const QByteArray pixels(16 * 1024 * 1024, 'p');
    QVERIFY(file.open(QIODevice::ReadWrite) && file.write(pixels) == pixels.size());
    QString error;
    const Picture_File picture = Picture_File::open(file.fileName(), &error);
    QVERIFY2(picture.is_open(), qPrintable(error));
    if (before_it_goes)
        QVERIFY(file.resize(0));
    Message header = record_of_type(2);
    Com_Tcp *worker = link.worker;
    QMetaObject::invokeMethod(worker, [worker, header, picture] { worker->send_reply_to_pc(header, picture); },
                              Qt::QueuedConnection);
    if (!before_it_goes)
        QVERIFY(link.pc.wait_for_bytes(1024 * 1024, wait_ms));
    if (cut_short) {
        if (!before_it_goes)
            QVERIFY(file.resize(2 * 1024 * 1024));
        QVERIFY(link.pc.wait_for_drop(wait_ms));
        QTRY_COMPARE_WITH_TIMEOUT(reading(Counter::pictures_failed), failed + 1, wait_ms);
        QVERIFY2(log.contains(QStringLiteral("nelze precist")), qPrintable(log.lines().join(QLatin1Char('\n'))));
    } else {
        Message received;
        QVERIFY(link.pc.receive(&received, 20000));
        QCOMPARE(received.data.size(), pixels.size());
        QTRY_COMPARE_WITH_TIMEOUT(reading(Counter::pictures_taken), taken + 1, wait_ms);
    }
    QCOMPARE(reading(Counter::pictures_taken), taken + (cut_short ? 0 : 1));
    QCOMPARE(reading(Counter::pictures_failed), failed + (cut_short ? 1 : 0));
}

QTEST_GUILESS_MAIN(Tst_Com_Tcp)
#include "tst_com_tcp.moc"
