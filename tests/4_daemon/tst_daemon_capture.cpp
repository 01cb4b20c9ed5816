// The daemon as a process serving picture requests: the reply, the hold for
// over-temperature, and a capture tool that fails, writes nothing or hangs.

#include "daemon_fixture.h"
#include "process_usage.h"

#include <QRegularExpression>
#include <QtTest>

#include <csignal>

class Tst_Daemon_Capture : public QObject
{
    Q_OBJECT
private slots:
    void picture_request_comes_back_with_the_picture();
    void over_temperature_holds_requests_without_spinning();
    void failed_capture_answers_with_the_request_data();
    void failed_capture_answers_with_the_request();
    void empty_picture_is_an_empty_payload();
    void hung_tool_is_ended_at_its_time_limit();
    void frozen_pc_never_pushes_past_the_picture_file_bound();
    void tool_dies_with_a_killed_daemon_and_holds_nothing_of_it();

private:
    QTemporaryDir silent_tool;
};

namespace {

// The README's bounds: 8 MiB of picture requests on their way to the camera
// and 8 MiB waiting there, 64 picture replies waiting with their files open,
// and the second a tool gets after its limit.
constexpr qint64 in_flight_request_bytes = 8 * 1024 * 1024;
constexpr qint64 waiting_request_bytes = 8 * 1024 * 1024;
constexpr int queued_picture_files = 64;
constexpr int kill_grace_ms = 1000;
// A quick picture taken in spite of the hold would be back by then.
constexpr int hold_window_ms = 1500;

// A process's open descriptors: each one's number and what it refers to.
QMap<QString, QString> descriptor_targets(qint64 pid)
{
    QMap<QString, QString> open;
    const QDir directory(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &entry : directory.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        open.insert(entry, QFile::symLinkTarget(directory.filePath(entry)));
    return open;
}

int open_descriptors(qint64 pid)
{
    return descriptor_targets(pid).size();
}

} // namespace

void Tst_Daemon_Capture::picture_request_comes_back_with_the_picture()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    const Message request = picture_request(500);
    daemon.pc.send(request);

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data.size(), default_picture_bytes);
    QCOMPARE(reply.data, daemon.file(QStringLiteral("output.rgb")));
    Message expected = request;
    expected.type = 2;
    expected.data = reply.data;
    QString difference;
    QVERIFY2(same_record(reply, expected, &difference), qPrintable(difference));
    QVERIFY(daemon.log().contains(QStringLiteral("-awbg 1.5,1.17188 -ss 500 -ag 2 -dg 1 -co -3 -sa 4 -md 7 -hf")));
    QVERIFY(daemon.log().contains(QStringLiteral("vyfoceno")));
}

void Tst_Daemon_Capture::over_temperature_holds_requests_without_spinning()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    daemon.uart.write(status(13));
    Message record;
    QVERIFY(daemon.receive_type(13, &record));

    daemon.pc.send(picture_request(111));
    daemon.pc.send(picture_request(222));
    const double cpu_before = daemon.process.cpu_seconds();
    QVERIFY2(!daemon.pc.receive(&record, hold_window_ms), "a picture came back during over-temperature");
    const double cpu_during_hold = daemon.process.cpu_seconds() - cpu_before;
    QVERIFY2(cpu_during_hold < 0.2, qPrintable(QStringLiteral("%1 s of CPU while holding").arg(cpu_during_hold)));

    // The frame that ends the hold and the replies it lets through come in
    // no order the daemon promises: only that nothing else comes.
    daemon.uart.write(status(15));
    QList<int> besides_replies;
    QVERIFY(daemon.receive_type(2, &record, &besides_replies));
    QCOMPARE(record.exposure_time, 111u);
    QVERIFY(daemon.receive_type(2, &record, &besides_replies));
    QCOMPARE(record.exposure_time, 222u);
    if (besides_replies.isEmpty()) {
        QVERIFY(daemon.receive_type(15, &record));
        besides_replies.append(15);
    }
    QCOMPARE(besides_replies, QList<int>{15});

    // Each episode is logged at its start and its end, with or without a picture waiting.
    daemon.uart.write(status(13));
    QVERIFY(daemon.receive_type(13, &record));
    daemon.uart.write(status(15));
    QVERIFY(daemon.receive_type(15, &record));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("cekalo snimku: 0")), reply_ms);
    const QString log = daemon.log();
    QCOMPARE(log.count(QStringLiteral("teplota prekrocena, uC hlasi prehrati; teploty zatim nehlaseny")), 2);
    const QRegularExpression ended(QStringLiteral("teplota opet v mezich po (\\d+\\.\\d) s; cekalo snimku: (\\d+)"));
    QStringList waited;
    for (auto match = ended.globalMatch(log); match.hasNext();) {
        const QRegularExpressionMatch line = match.next();
        waited.append(line.captured(2));
        if (waited.size() == 1)
            QVERIFY2(line.captured(1).toDouble() >= 1.5, qPrintable(line.captured(0)));
    }
    QCOMPARE(waited, (QStringList{QStringLiteral("2"), QStringLiteral("0")}));
}

void Tst_Daemon_Capture::failed_capture_answers_with_the_request_data()
{
    QVERIFY(silent_tool.isValid());
    QFile script(silent_tool.filePath(QStringLiteral("raspiyuv")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("earlier_picture");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("file_left");
    QTest::addColumn<bool>("tool_succeeded");
    const QByteArray own("the request's own payload");
    QTest::newRow("the tool fails, an earlier picture there") << QStringList{"PELLUCAM_RASPIYUV_FAIL=1"} << own << true
                                                              << "raspiyuv skoncil s chybou 70" << false << false;
    QTest::newRow("the tool fails after writing part of the picture")
        << QStringList{"PELLUCAM_RASPIYUV_FAIL_MODE=7"} << own << false << "raspiyuv skoncil s chybou 70" << true
        << false;
    QTest::newRow("the same, with no payload of its own")
        << QStringList{"PELLUCAM_RASPIYUV_FAIL_MODE=7"} << QByteArray() << false << "raspiyuv skoncil s chybou 70"
        << true << false;
    QTest::newRow("the tool exits 0 and writes nothing")
        << QStringList{QStringLiteral("PATH=") + silent_tool.path() + QLatin1Char(':') + QString::fromLocal8Bit(qgetenv("PATH"))}
        << own << false << "nelze otevrit output.rgb: No such file or directory" << false << true;
    // The README's bound on the picture file, 64 MiB, and a byte.
    QTest::newRow("a picture over the size bound") << QStringList{"PELLUCAM_RASPIYUV_BYTES=67108865"} << own << false
                                                   << "output.rgb je prilis velky: 67108865 bajtu" << true << true;
}

// Whatever the tool left is never sent as if it were the picture: the reply
// is the request as it came, and the health line counts the capture as
// failed, for a picture counts as taken only when it goes back to the PC.
void Tst_Daemon_Capture::failed_capture_answers_with_the_request()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, payload);
    QFETCH(bool, earlier_picture);
    QFETCH(QString, line);
    QFETCH(bool, file_left);
    QFETCH(bool, tool_succeeded);
    Daemon daemon(environment);
    QVERIFY(daemon.started());
    if (earlier_picture) {
        QFile old(daemon.workdir.filePath(QStringLiteral("output.rgb")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier picture");
    }
    Message request = picture_request(500);
    request.data = payload;
    daemon.pc.send(request);

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    Message expected = request;
    expected.type = 2;
    QString difference;
    QVERIFY2(same_record(reply, expected, &difference), qPrintable(difference));
    QCOMPARE(QFile::exists(daemon.workdir.filePath(QStringLiteral("output.rgb"))), file_left);
    // "vyfoceno" says the tool succeeded, before the SIGUSR1's health line.
    QCOMPARE(daemon.log().contains(QStringLiteral("vyfoceno")), tool_succeeded);
    daemon.process.send_signal(SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("stav: ")), reply_ms);
    const QString log = daemon.log();
    QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("snimek nevyfocen, odpoved nese zadost")));
    QVERIFY2(log.contains(QStringLiteral("vyfoceno 0, nevyfoceno 1;")), qPrintable(log));
}

// An empty picture is a picture of no bytes, which the PC must be able to
// tell from a failed capture.
void Tst_Daemon_Capture::empty_picture_is_an_empty_payload()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_BYTES=0")});
    QVERIFY(daemon.started());
    daemon.pc.send(picture_request(500));
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QVERIFY(reply.data.isEmpty());
    QVERIFY(!reply.data.isNull());
    QVERIFY(daemon.log().contains(QStringLiteral("vyfoceno")));
}

// A camera stack that never answers: the tool is ended with its group at the
// time limit and the request answered as failed; requests sent meanwhile,
// however large, are held within their bound, and later ones are served.
// The hanging run's time is the hang's, whatever the stand-ins' time scale;
// the pictures served after it take the fixture's quick time.
void Tst_Daemon_Capture::hung_tool_is_ended_at_its_time_limit()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3"),
                   without_quarantine()},
                  {QStringLiteral("--capture-timeout"), QStringLiteral("1")});
    QVERIFY(daemon.started());
    const qint64 idle_bytes = process_resident_bytes(daemon.process.pid());
    Message hanging = picture_request(0);
    hanging.mode = 3;
    hanging.data = QByteArray("hanging");
    QElapsedTimer since_request;
    since_request.start();
    daemon.pc.send(hanging);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.tool_processes().isEmpty(), reply_ms);

    constexpr int flood = 60;
    constexpr int payload_bytes = 2 * 1024 * 1024;
    for (int i = 0; i < flood; ++i) {
        Message waiting = picture_request(quint32(1000 + i));
        waiting.data = QByteArray(payload_bytes, char('a' + i % 26));
        daemon.pc.send(waiting);
    }

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data, QByteArray("hanging"));
    QVERIFY2(since_request.elapsed() < 1000 + kill_grace_ms + 3000, qPrintable(QString::number(since_request.elapsed())));
    QVERIFY(daemon.log().contains(QStringLiteral("raspiyuv neskoncil do 1000 ms, ukoncen")));
    QVERIFY(daemon.log().contains(QStringLiteral("prilis mnoho cekajicich snimku, zadost zahozena")));
    const qint64 growth = process_peak_resident_bytes(daemon.process.pid()) - idle_bytes;
    // Under an emulator the daemon's memory is the emulator's too, which grows
    // with the code it has translated: the flood's 120 MB still show.
    const qint64 emulator_bytes = Child_Process::launcher().isEmpty() ? 0 : 48 * 1024 * 1024;
    QVERIFY2(growth < in_flight_request_bytes + waiting_request_bytes + 32 * 1024 * 1024 + emulator_bytes,
             qPrintable(QStringLiteral("grew by %1 MB while %2 MB of requests came in")
                            .arg(growth / 1e6).arg(double(flood) * payload_bytes / 1e6)));

    // The requests that were kept are served in order, then a new one.
    daemon.pc.send(picture_request(77));
    QList<quint32> served;
    do {
        QVERIFY(daemon.receive_type(2, &reply));
        QVERIFY(daemon.has_picture(reply, default_picture_bytes));
        served.append(reply.exposure_time);
    } while (reply.exposure_time != 77 && served.size() <= flood);
    QVERIFY2(served.size() >= 2 && served.last() == 77, qPrintable(QString::number(served.size())));
    for (int i = 1; i + 1 < served.size(); ++i)
        QVERIFY(served[i] > served[i - 1]);
    QVERIFY(daemon.tool_processes().isEmpty());
}

// A PC that stops reading but keeps asking for small pictures: each reply
// waiting keeps its file open, and the daemon takes no picture beyond its
// bound of them, so that it never runs out of descriptors; once the PC reads
// again, the pictures go out in order and new requests are served.
void Tst_Daemon_Capture::frozen_pc_never_pushes_past_the_picture_file_bound()
{
    constexpr int picture_bytes = 256 * 1024;
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_BYTES=%1").arg(picture_bytes)});
    QVERIFY(daemon.started());
    QTcpSocket *pc = daemon.pc.connection();
    pc->setReadBufferSize(1);
    const int idle_descriptors = open_descriptors(daemon.process.pid());
    int most_descriptors = idle_descriptors;
    quint32 sequence = 0;
    QElapsedTimer waited;
    waited.start();
    while (!daemon.log().contains(QStringLiteral("fronta pro pc plna, snimek ceka")) && waited.elapsed() < 60000) {
        for (int i = 0; i < 8; ++i)
            daemon.pc.send(picture_request(++sequence));
        for (int i = 0; i < 10; ++i) {
            most_descriptors = qMax(most_descriptors, open_descriptors(daemon.process.pid()));
            QTest::qWait(20);
        }
    }
    QVERIFY2(daemon.log().contains(QStringLiteral("fronta pro pc plna, snimek ceka")), qPrintable(daemon.log()));
    for (int i = 0; i < 50; ++i) {
        most_descriptors = qMax(most_descriptors, open_descriptors(daemon.process.pid()));
        QTest::qWait(20);
    }
    // Besides the files: the capture tool's run and a picture being opened.
    constexpr int besides_files = 4;
    QVERIFY2(most_descriptors <= idle_descriptors + queued_picture_files + besides_files,
             qPrintable(QStringLiteral("%1 open at idle, %2 at most").arg(idle_descriptors).arg(most_descriptors)));
    QVERIFY(!daemon.log().contains(QStringLiteral("Too many open files")));

    pc->setReadBufferSize(0);
    Message reply;
    quint32 last = 0;
    while (daemon.pc.receive(&reply, 3000)) {
        if (reply.type != 2)
            continue;
        QVERIFY(daemon.has_picture(reply, picture_bytes));
        QVERIFY(reply.exposure_time > last);
        last = reply.exposure_time;
    }
    QVERIFY(last > quint32(queued_picture_files));
    daemon.pc.send(picture_request(++sequence));
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.exposure_time, sequence);
}

// A daemon killed outright (SIGKILL, a crash, the OOM killer) can end
// nothing itself: its hung tool must not stay behind holding the camera for
// the next start. Nor does the tool hold anything of the daemon's but its
// output: no input, no socket, no UART.
void Tst_Daemon_Capture::tool_dies_with_a_killed_daemon_and_holds_nothing_of_it()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3")});
    QVERIFY(daemon.started());
    Message hanging = picture_request(0);
    hanging.mode = 3;
    daemon.pc.send(hanging);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.tool_processes().isEmpty(), reply_ms);
    // What the daemon holds besides its standard streams, none of which the
    // tool may (an emulator running the tool opens files of its own: those
    // are not the daemon's).
    QMap<QString, QString> daemons = descriptor_targets(daemon.process.pid());
    const QStringList streams{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    for (const QString &stream : streams)
        daemons.remove(stream);
    QSet<QString> not_for_the_tool;
    for (const QString &target : daemons)
        not_for_the_tool.insert(target);
    not_for_the_tool.remove(QStringLiteral("/dev/null"));
    for (qint64 pid : daemon.tool_processes()) {
        const QMap<QString, QString> tools = descriptor_targets(pid);
        QCOMPARE(tools.value(QStringLiteral("0")), QStringLiteral("/dev/null"));
        for (auto held = tools.begin(); held != tools.end(); ++held)
            QVERIFY2(!not_for_the_tool.contains(held.value()), qPrintable(held.key() + " -> " + held.value()));
    }
    daemon.process.kill();
    QTRY_VERIFY_WITH_TIMEOUT(daemon.tool_processes().isEmpty(), reply_ms);
}

QTEST_GUILESS_MAIN(Tst_Daemon_Capture)
#include "tst_daemon_capture.moc"
