// The daemon with rpicam-still as its capture tool: with only the rpicam
// stand-in on PATH and --capture-tool auto, a picture comes back pixel for
// pixel as the raspiyuv stand-in writes it for the same camera and settings
// (the legacy tool's padding is whatever its buffer held); a request the
// legacy tool would fail on fails alike.

#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "daemon_fixture.h"

#include <QtTest>

#include <csignal>

namespace {

constexpr int tool_ms = 30000;

QString system_path()
{
    return QString::fromLocal8Bit(qgetenv("PATH"));
}

QStringList rpicam_only(const QString &camera, const QStringList &more = {})
{
    return QStringList{QStringLiteral("PATH=" STANDIN_RPICAM_DIR ":") + system_path(),
                       QStringLiteral("PELLUCAM_CAMERA=") + camera}
           + more;
}

// What a stand-in run through the shell, as the daemon runs it, leaves in
// the file, or a null array when it fails.
QByteArray run_standin(const QString &directory, const QString &camera, const QString &command, const QString &file)
{
    // A fresh directory for each run keeps an earlier run's file from passing for this one's. It
    // is declared before the shell, so it is removed only after the shell object is gone.
    QTemporaryDir work;
    Child_Process shell;
    const bool ran = shell.start({QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), command},
                                  {QStringLiteral("PATH=") + directory + QLatin1Char(':') + system_path(),
                                   QStringLiteral("PELLUCAM_CAMERA=") + camera, quick_standins()},
                                  work.path(),
                                  work.filePath(QStringLiteral("shell.out")),
                                  true});
    // A start that failed, a timeout and a nonzero exit all give the null array that
    // same_bytes_as_raspiyuv takes as the legacy tool's refusal.
    if (!ran || !shell.wait_for_exit(tool_ms) || shell.exit_code() != 0)
        return QByteArray();
    QFile out(work.filePath(file));
    // A run that succeeded but left no file to open gives an empty array that is not null, so it
    // is not mistaken for a failed run.
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray("");
}

Message request_with(quint8 mode, quint8 analog, quint8 digital, bool hflip, bool vflip)
{
    Message m = picture_request(1000);
    m.mode = mode;
    m.analog_gain = analog;
    m.digital_gain = digital;
    m.hflip = hflip;
    m.vflip = vflip;
    // A failed capture sends the request's data back, so this text lets a test tell such a reply
    // from a picture by comparing the two payloads.
    m.data = QByteArray("the request's own payload");
    return m;
}

// Works on its own copy of the message. The fields hold -128 to 127, which leaves room for rows
// past the legacy scale, such as 120 and -128.
Message with_levels(Message m, qint8 contrast, qint8 saturation)
{
    m.contrast = contrast;
    m.saturation = saturation;
    return m;
}

} // namespace

// Qt Test runs a _data slot first and then calls the slot of the same name once for each row. Each
// call starts a daemon of its own, so logs, counters and picture files do not carry over between
// rows.
class Tst_Daemon_Rpicam : public QObject
{
    Q_OBJECT
private slots:
    void same_bytes_as_raspiyuv_data();
    void same_bytes_as_raspiyuv();
    void failed_capture_data();
    void failed_capture();
    void auto_takes_raspiyuv_first();
    void missing_tool_is_said_once_with_the_way_out_data();
    void missing_tool_is_said_once_with_the_way_out();
};

void Tst_Daemon_Rpicam::same_bytes_as_raspiyuv_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<Message>("record");
    QTest::addColumn<QString>("log_line");
    QTest::newRow("v1, mode 7, flipped horizontally") << "ov5647" << request_with(7, 1, 1, true, false) << "";
    QTest::newRow("v1, mode 5, left to the tool") << "ov5647" << request_with(5, 2, 1, false, false)
                                                  << "rezim snimace 5 nema obdobu mezi rezimy kamery";
    QTest::newRow("v2, mode 4, gains 2 x 1, flipped vertically") << "imx219" << request_with(4, 2, 1, false, true)
                                                                 << "";
    QTest::newRow("v2, mode 0, both flips") << "imx219" << request_with(0, 1, 2, true, true) << "";
    QTest::newRow("HQ, mode 3, digital gain 3") << "imx477" << request_with(3, 1, 3, false, false) << "";
    QTest::newRow("v2, strong contrast, little saturation")
        << "imx219" << with_levels(request_with(2, 1, 1, false, false), 60, -80) << "";
    QTest::newRow("v2, contrast and saturation beyond the legacy scale: the defaults")
        << "imx219" << with_levels(request_with(2, 1, 1, false, false), 120, -128) << "";
    // The same mode number ends in two ways. On ov5647 the log says mode 5 has no counterpart and
    // the tool chooses; on imx477 it says the camera has no such mode, and the request fails.
    QTest::newRow("HQ, mode 5, which the legacy tool fails on") << "imx477" << request_with(5, 1, 1, false, false)
                                                                << "rezim snimace 5 kamera imx477 nema";
}

void Tst_Daemon_Rpicam::same_bytes_as_raspiyuv()
{
    QFETCH(QString, camera);
    QFETCH(Message, record);
    QFETCH(QString, log_line);
    const QByteArray legacy = run_standin(QStringLiteral(STANDIN_DIR), camera, capture_command(record),
                                          QStringLiteral("output.rgb"));
    // The listing is parsed here as well because rpicam_command needs it: the command line
    // expected in the log further down is rebuilt from this result, which must hold a value before
    // it is dereferenced.
    const auto listed = parse_camera_listing(run_standin(QStringLiteral(STANDIN_RPICAM_DIR), camera,
                                                         QStringLiteral("rpicam-still --list-cameras > list"),
                                                         QStringLiteral("list")));
    QVERIFY(listed);

    Daemon daemon(rpicam_only(camera), {QStringLiteral("--capture-tool"), QStringLiteral("auto")});
    QVERIFY(daemon.started());
    daemon.pc.send(record);
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    // Read once, after the reply, so the lines checked below must be in the log by the time the
    // reply has arrived.
    const QString log = daemon.log();
    QVERIFY2(log.contains(QStringLiteral("nastroj pro snimky zvolen: rpicam-still")), qPrintable(log));
    QVERIFY(log_line.isEmpty() || log.contains(log_line));
    // With no reference picture the daemon must fail too: the reply brings back the request's
    // payload, and there are no pixels to compare.
    if (legacy.isNull()) {
        QCOMPARE(reply.data, record.data);
        QVERIFY(log.contains(QStringLiteral("snimek nevyfocen, odpoved nese zadost")));
        return;
    }
    // A row's camera must be one that camera_model finds, because the result is dereferenced
    // directly.
    const Camera_Model &model = *camera_model(camera.toLatin1().constData());
    // The sizes must agree with the padding counted in, while same_pixels is given the model's
    // width and height, as only the picture itself can be expected to match.
    QCOMPARE(reply.data.size(), legacy.size());
    QVERIFY(same_pixels(reply.data, legacy, model.width, model.height));
    QVERIFY2(log.contains(rpicam_command(QStringLiteral("rpicam-still"), record, *listed)), qPrintable(log));
    // The picture without padding is a step on the way to the legacy layout and must not stay in
    // the working directory after the reply.
    QVERIFY(!QFile::exists(daemon.workdir.filePath(QLatin1String(unpadded_picture_file_name))));
}

// tool_runs tells whether the log may hold a command line of the tool. It is true for the row
// without a camera too, since the camera listing is itself a run of rpicam-still.
void Tst_Daemon_Rpicam::failed_capture_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<Message>("request");
    QTest::addColumn<QStringList>("log_lines");
    QTest::addColumn<bool>("tool_runs");
    const Message plain = request_with(2, 1, 1, false, false);
    QTest::newRow("a picture of another size")
        << "rpicam-still" << rpicam_only(QStringLiteral("imx219"), {QStringLiteral("PELLUCAM_RPICAM_BYTES=100")}) << plain
        << QStringList{"nelze doplnit snimek na rozlozeni raspiyuv: output-unpadded.rgb ma 100 bajtu, "
                       "snimek 3280x2464 jich ma 24245760"}
        << true;
    QTest::newRow("the tool fails") << "rpicam-still"
                                    << rpicam_only(QStringLiteral("imx477"), {QStringLiteral("PELLUCAM_RPICAM_FAIL=1")})
                                    << plain << QStringList{"rpicam-still skoncil s chybou 255"} << true;
    QTest::newRow("no camera") << "rpicam-still" << rpicam_only(QStringLiteral("none")) << plain
                               << QStringList{"nelze zjistit kameru: rpicam-still --list-cameras zadna kamera "
                                              "(No cameras available!)",
                                              "kamera neznama, snimek nevyfocen"}
                               << true;
    // A value the legacy tool refuses fails before either tool runs, with the
    // same lines.
    const Message gains = request_with(2, 2, 1, false, false);
    // Each copy breaks one limit and leaves the rest valid, so the message must name that field.
    // 17, 65 and 2049 lie one past their maximum. The balances count in 256ths: 2049 / 256 is
    // 8.004 and 65535 / 256 is 255.996, while the limit of 2048 is a gain of 8.
    Message analog = gains, digital = gains, red = gains, blue = gains;
    analog.analog_gain = 17;
    digital.digital_gain = 65;
    red.white_balance = 2049;
    blue.black_balance = 65535;
    for (const char *tool : {"raspiyuv", "rpicam-still"}) {
        const QStringList environment = tool == QLatin1String("raspiyuv") ? QStringList() : rpicam_only(QStringLiteral("imx219"));
        QTest::addRow("%s, analog gain 17", tool) << tool << environment << analog
                                                  << QStringList{"hodnota mimo rozsah: analog_gain 17 (0 az 16)"} << false;
        QTest::addRow("%s, digital gain 65", tool) << tool << environment << digital
                                                   << QStringList{"hodnota mimo rozsah: digital_gain 65 (0 az 64)"} << false;
        QTest::addRow("%s, red gain 8.004", tool) << tool << environment << red
                                                  << QStringList{"hodnota mimo rozsah: white_balance 2049 (0 az 2048)"}
                                                  << false;
        QTest::addRow("%s, blue gain 255.996", tool)
            << tool << environment << blue << QStringList{"hodnota mimo rozsah: black_balance 65535 (0 az 2048)"} << false;
    }
}

// The reply carries the request's own payload, no picture is left, and the
// health line counts the capture as failed: a picture counts as taken only
// when it goes back to the PC.
void Tst_Daemon_Rpicam::failed_capture()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, environment);
    QFETCH(Message, request);
    QFETCH(QStringList, log_lines);
    QFETCH(bool, tool_runs);
    Daemon daemon(environment, {QStringLiteral("--capture-tool"), tool});
    QVERIFY(daemon.started());
    daemon.pc.send(request);
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data, request.data);
    // The signal makes the daemon log its health line. It is sent after the reply so that the
    // counts already include this capture, and the log is copied only once the line has appeared.
    daemon.process.send_signal(SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("stav: ")), reply_ms);
    const QString log = daemon.log();
    for (const QString &line : log_lines)
        QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("snimek nevyfocen, odpoved nese zadost")));
    QVERIFY2(log.contains(QStringLiteral("vyfoceno 0, nevyfoceno 1;")), qPrintable(log));
    QVERIFY(!QFile::exists(daemon.workdir.filePath(QStringLiteral("output.rgb"))));
    // A logged command starts with the tool's name and an option, as in "raspiyuv -rgb", so the
    // name followed by " -" shows that the tool was run.
    if (!tool_runs)
        QVERIFY2(!log.contains(tool + QStringLiteral(" -")), qPrintable(log));
}

void Tst_Daemon_Rpicam::auto_takes_raspiyuv_first()
{
    // The rpicam directory comes first in PATH, so a choice made by PATH order would fall on
    // rpicam-still. The test passes only if auto prefers raspiyuv wherever it stands.
    Daemon daemon({QStringLiteral("PATH=" STANDIN_RPICAM_DIR ":" STANDIN_DIR ":") + system_path()},
                  {QStringLiteral("--capture-tool"), QStringLiteral("auto")});
    QVERIFY(daemon.started());
    daemon.pc.send(request_with(2, 1, 1, false, false));
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data.size(), default_picture_bytes);
    const QString log = daemon.log();
    QVERIFY(log.contains(QStringLiteral("nastroj pro snimky zvolen: raspiyuv")));
    QVERIFY(log.contains(QStringLiteral("raspiyuv -rgb -n -t 1 -o output.rgb")));
}

// The settings name a tool this board's OS does not have: each capture
// fails, and the log says once what to choose instead, whether the shell
// missed the tool at a capture or at rpicam-still's camera listing.
void Tst_Daemon_Rpicam::missing_tool_is_said_once_with_the_way_out_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("advice");
    const QString choose = QStringLiteral("; nastroj voli --capture-tool (auto vezme ten v PATH)");
    // With no arguments the daemon uses raspiyuv without looking for it, so the lack shows only
    // when the shell ends with 127, its status for a command not found.
    QTest::newRow("raspiyuv named, rpicam-still there: at the capture")
        << rpicam_only(QStringLiteral("imx219")) << QStringList() << "raspiyuv skoncil s chybou 127"
        << "raspiyuv neni v PATH; z nastroju raspiyuv, rpicam-still, libcamera-still je v PATH: rpicam-still" + choose;
    // rpicam-still is asked for the camera before it takes a picture, so here the same status 127
    // comes from the listing and the failure line differs.
    QTest::newRow("rpicam-still named, raspiyuv there: at the listing")
        << QStringList() << QStringList{"--capture-tool", "rpicam-still"}
        << "nelze zjistit kameru: rpicam-still --list-cameras skoncil s chybou 127"
        << "rpicam-still neni v PATH; z nastroju raspiyuv, rpicam-still, libcamera-still je v PATH: raspiyuv" + choose;
}

void Tst_Daemon_Rpicam::missing_tool_is_said_once_with_the_way_out()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, failure);
    QFETCH(QString, advice);
    Daemon daemon(environment, arguments);
    QVERIFY(daemon.started());
    // Two captures are needed to show that the advice is not repeated. Waiting for each reply
    // makes sure the first has failed before the second is asked for.
    for (int i = 0; i < 2; ++i) {
        const Message request = request_with(2, 1, 1, false, false);
        daemon.pc.send(request);
        Message reply;
        QVERIFY(daemon.receive_type(2, &reply));
        QCOMPARE(reply.data, request.data);
    }
    const QString log = daemon.log();
    QVERIFY2(log.contains(failure), qPrintable(log));
    QCOMPARE(log.count(advice), 1);
}

// Runs the slots under a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this source file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(Tst_Daemon_Rpicam)
#include "tst_daemon_rpicam.moc"
