// The real daemon as a process, between a fake PC on loopback, a
// pseudo-terminal playing the microcontroller and the stand-in capture tool.

#include "camera.h"
#include "child_process.h"
#include "fake_pc.h"
#include "frame_codec.h"
#include "process_usage.h"
#include "pseudo_terminal.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int start_ms = 15000;
constexpr int reply_ms = 15000;

// As on the board: no display, no platform chosen; the stand-in tool on PATH.
QStringList daemon_environment(const QStringList &extra = {})
{
    return QStringList{QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                       "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}
           + extra;
}

Message picture_request(quint32 exposure_time)
{
    Message m;
    m.type = 1;
    m.mode = 7;
    m.white_balance = 384;
    m.black_balance = 300;
    m.analog_gain = 2;
    m.digital_gain = 1;
    m.contrast = -3;
    m.saturation = 4;
    m.exposure_time = exposure_time;
    m.hflip = true;
    m.temp_tec1 = 7.5f;
    return m;
}

struct Daemon
{
    Fake_Pc pc;
    Pseudo_Terminal uart;
    QTemporaryDir workdir;
    Child_Process process;

    // A serial device named absent_serial_device in the working directory
    // stands for one that is not there yet.
    explicit Daemon(const QStringList &environment = {}, const QStringList &arguments = {},
                    const QString &absent_serial_device = QString())
    {
        const QString serial = absent_serial_device.isEmpty() ? uart.slave_path()
                                                              : workdir.filePath(absent_serial_device);
        process.start({QStringLiteral(PELLUCAM_BINARY),
                       QStringList{"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()),
                                   "--serial-device", serial}
                           + arguments,
                       daemon_environment(environment),
                       workdir.path(),
                       workdir.filePath(QStringLiteral("pellucam.log"))});
        pc.accept(start_ms);
    }

    bool started() const { return pc.connection() != nullptr; }

    QString log() const { return file_text(workdir.filePath(QStringLiteral("pellucam.log"))); }

    QByteArray file(const QString &name) const
    {
        QFile file(workdir.filePath(name));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // The next record of the given type; records of other types are passed over.
    bool receive_type(quint8 type, Message *record, QList<int> *passed_over = nullptr, int timeout_ms = reply_ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeout_ms) {
            if (!pc.receive(record, int(timeout_ms - waited.elapsed())))
                return false;
            if (record->type == type)
                return true;
            if (passed_over)
                passed_over->append(record->type);
        }
        return false;
    }

    // Processes other than the daemon working in its directory: the capture
    // tool and its shell.
    QList<qint64> tool_processes() const
    {
        QList<qint64> found;
        const QString directory = QFileInfo(workdir.path()).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (numeric && pid != process.pid()
                && QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget() == directory)
                found.append(pid);
        }
        return found;
    }
};

QByteArray status(quint8 type)
{
    Message m;
    m.type = type;
    return status_frame(m);
}

} // namespace

class Tst_Daemon : public QObject
{
    Q_OBJECT
private slots:
    void picture_request_comes_back_with_the_picture();
    void command_reaches_the_uart();
    void status_frame_reaches_the_pc();
    void over_temperature_holds_requests_without_spinning();
    void failing_tool_never_returns_an_older_picture();
    void failed_capture_never_returns_its_file_data();
    void failed_capture_never_returns_its_file();
    void empty_picture_is_an_empty_payload();
    void hung_tool_is_ended_at_its_time_limit();
    void serves_the_pc_while_the_uart_is_missing();
    void stale_display_is_not_used();
    void stop_signal_ends_cleanly_with_the_tool();
    void bad_option_values_are_refused_data();
    void bad_option_values_are_refused();
};

void Tst_Daemon::picture_request_comes_back_with_the_picture()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    const Message request = picture_request(500);
    daemon.pc.send(request);

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data.size(), 640 * 480 * 3);
    QCOMPARE(reply.data, daemon.file(QStringLiteral("output.rgb")));
    Message expected = request;
    expected.type = 2;
    expected.data = reply.data;
    QString difference;
    QVERIFY2(same_record(reply, expected, &difference), qPrintable(difference));
    QVERIFY(daemon.log().contains(QStringLiteral("-awbg 1.5,1.17188 -ss 500 -ag 2 -dg 1 -co -3 -sa 4 -md 7 -hf")));
    QVERIFY(daemon.log().contains(QStringLiteral("vyfoceno")));
}

void Tst_Daemon::command_reaches_the_uart()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    Message command;
    command.type = 3;
    command.target_regulated_temperature = 1.5f;
    daemon.pc.send(command);
    QCOMPARE(daemon.uart.read(command_frame_size, reply_ms).toHex(),
             QByteArray::fromHex("030000c03f3030303030").toHex());
}

void Tst_Daemon::status_frame_reaches_the_pc()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = -12.5f;
    temperatures.temp_tec4 = 3.25f;
    temperatures.measured_voltage = 11.75f;
    daemon.uart.write(status_frame(temperatures));

    Message received;
    QVERIFY(daemon.receive_type(6, &received));
    QString difference;
    QVERIFY2(same_record(received, temperatures, &difference), qPrintable(difference));
}

void Tst_Daemon::over_temperature_holds_requests_without_spinning()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    daemon.uart.write(status(13));
    Message record;
    QVERIFY(daemon.receive_type(13, &record));

    daemon.pc.send(picture_request(111));
    daemon.pc.send(picture_request(222));
    const double cpu_before = daemon.process.cpu_seconds();
    QVERIFY2(!daemon.pc.receive(&record, 1500), "a picture came back during over-temperature");
    const double cpu_during_hold = daemon.process.cpu_seconds() - cpu_before;
    QVERIFY2(cpu_during_hold < 0.2, qPrintable(QStringLiteral("%1 s of CPU while holding").arg(cpu_during_hold)));

    daemon.uart.write(status(15));
    QList<int> before_reply;
    QVERIFY(daemon.receive_type(2, &record, &before_reply));
    QCOMPARE(before_reply, QList<int>{15});
    QCOMPARE(record.exposure_time, 111u);
    QVERIFY(daemon.receive_type(2, &record));
    QCOMPARE(record.exposure_time, 222u);
}

void Tst_Daemon::failing_tool_never_returns_an_older_picture()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_FAIL=1")});
    QVERIFY(daemon.started());
    QFile old(daemon.workdir.filePath(QStringLiteral("output.rgb")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier picture");
    old.close();

    Message request = picture_request(500);
    request.data = QByteArray("the request's own payload");
    daemon.pc.send(request);

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data, request.data);
    QVERIFY(daemon.log().contains(QStringLiteral("raspiyuv skoncil s chybou 2")));
    QVERIFY(daemon.log().contains(QStringLiteral("snimek nevyfocen")));
    QVERIFY(!daemon.log().contains(QStringLiteral("vyfoceno")));
}

// A tool that fails after writing part of the picture must not have that
// part sent as if it were the picture.
void Tst_Daemon::failed_capture_never_returns_its_file_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("the request's own payload") << QByteArray("the request's own payload");
    QTest::newRow("none") << QByteArray();
}

void Tst_Daemon::failed_capture_never_returns_its_file()
{
    QFETCH(QByteArray, payload);
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_FAIL_MODE=7")});
    QVERIFY(daemon.started());
    Message request = picture_request(500);
    request.data = payload;
    daemon.pc.send(request);

    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QString difference;
    Message expected = request;
    expected.type = 2;
    QVERIFY2(same_record(reply, expected, &difference), qPrintable(difference));
    QVERIFY(daemon.file(QStringLiteral("output.rgb")).size() > 0);
    QVERIFY(daemon.log().contains(QStringLiteral("raspiyuv skoncil s chybou 2")));
}

// An empty picture is a picture of no bytes, which the PC must be able to
// tell from a failed capture.
void Tst_Daemon::empty_picture_is_an_empty_payload()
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
void Tst_Daemon::hung_tool_is_ended_at_its_time_limit()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3"),
                   QStringLiteral("ASAN_OPTIONS=%1:quarantine_size_mb=0").arg(QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS")))},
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
    QVERIFY2(since_request.elapsed() < 1000 + capture_grace_ms + 3000, qPrintable(QString::number(since_request.elapsed())));
    QVERIFY(daemon.log().contains(QStringLiteral("raspiyuv neskoncil do 1000 ms, ukoncen")));
    QVERIFY(daemon.log().contains(QStringLiteral("prilis mnoho cekajicich snimku, zadost zahozena")));
    const qint64 growth = process_peak_resident_bytes(daemon.process.pid()) - idle_bytes;
    QVERIFY2(growth < max_waiting_request_bytes + 32 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 MB while %2 MB of requests came in")
                            .arg(growth / 1e6).arg(double(flood) * payload_bytes / 1e6)));

    // The requests that were kept are served in order, then a new one.
    daemon.pc.send(picture_request(77));
    QList<quint32> served;
    do {
        QVERIFY(daemon.receive_type(2, &reply));
        QCOMPARE(reply.data.size(), 640 * 480 * 3);
        served.append(reply.exposure_time);
    } while (reply.exposure_time != 77 && served.size() <= flood);
    QVERIFY2(served.size() >= 2 && served.last() == 77, qPrintable(QString::number(served.size())));
    for (int i = 1; i + 1 < served.size(); ++i)
        QVERIFY(served[i] > served[i - 1]);
    QVERIFY(daemon.tool_processes().isEmpty());
}

// The PC is served while the microcontroller's device is missing, and the
// device is taken up once it is there; a command meanwhile is dropped.
void Tst_Daemon::serves_the_pc_while_the_uart_is_missing()
{
    Daemon daemon({}, {}, QStringLiteral("uart"));
    QVERIFY(daemon.started());
    daemon.pc.send(picture_request(500));
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data.size(), 640 * 480 * 3);
    Message command;
    command.type = 3;
    command.target_regulated_temperature = -5.5f;
    daemon.pc.send(command);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("prikaz zahozen: typ 3")), reply_ms);
    QVERIFY(daemon.log().contains(QStringLiteral("nejde otevrit seriovy port ") + daemon.workdir.filePath("uart")));

    QVERIFY(QFile::link(daemon.uart.slave_path(), daemon.workdir.filePath(QStringLiteral("uart"))));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("seriovy port otevren")), reply_ms);
    QVERIFY(daemon.uart.read(command_frame_size, 300).isEmpty());
    daemon.uart.write(status(13));
    QVERIFY(daemon.receive_type(13, &reply));
}

// A display named in the environment but not there (left over in a shell
// over ssh) must not stop the daemon, which shows no window.
void Tst_Daemon::stale_display_is_not_used()
{
    const QStringList stale{QStringLiteral("DISPLAY=:97"), QStringLiteral("WAYLAND_DISPLAY=wayland-97")};
    QTemporaryDir workdir;
    const QString output = workdir.filePath(QStringLiteral("version"));
    Child_Process version;
    QVERIFY(version.start({QStringLiteral(PELLUCAM_BINARY), {"--version"}, daemon_environment(stale), workdir.path(), output}));
    QVERIFY(version.wait_for_exit(start_ms));
    QVERIFY2(version.exit_code() == 0, qPrintable(file_text(output)));
    QVERIFY(file_text(output).contains(QStringLiteral("pellucam")));

    Daemon daemon(stale);
    QVERIFY2(daemon.started(), qPrintable(daemon.log()));
}

// SIGTERM, as systemctl stop sends it: a clean stop, exit status 0, with the
// capture tool that was still running ended, not left behind.
void Tst_Daemon::stop_signal_ends_cleanly_with_the_tool()
{
    Daemon daemon({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=3")});
    QVERIFY(daemon.started());
    Message hanging = picture_request(0);
    hanging.mode = 3;
    daemon.pc.send(hanging);
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.tool_processes().isEmpty(), reply_ms);

    daemon.process.send_signal(SIGTERM);
    QVERIFY(daemon.process.wait_for_exit(start_ms));
    QVERIFY2(daemon.process.exited_normally() && daemon.process.exit_code() == 0, qPrintable(daemon.log()));
    QVERIFY(daemon.log().contains(QStringLiteral("konec, signal 15")));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.tool_processes().isEmpty(), 2000);
    QVERIFY(daemon.pc.wait_for_drop(start_ms));
}

void Tst_Daemon::bad_option_values_are_refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString loopback = QStringLiteral("127.0.0.1");
    QTest::newRow("address that is no address") << QStringList{"--pc-address", "control-pc"} << "--pc-address";
    QTest::newRow("address out of range") << QStringList{"--pc-address", "127.0.0.256"} << "--pc-address";
    QTest::newRow("port 0") << QStringList{"--pc-address", loopback, "--pc-port", "0"} << "--pc-port";
    QTest::newRow("port above 65535") << QStringList{"--pc-address", loopback, "--pc-port", "65536"} << "--pc-port";
    QTest::newRow("port that is no number") << QStringList{"--pc-address", loopback, "--pc-port", "http"} << "--pc-port";
    QTest::newRow("unknown option") << QStringList{"--pc-address", loopback, "--colour"} << "colour";
    QTest::newRow("capture time-out of 0") << QStringList{"--pc-address", loopback, "--capture-timeout", "0"}
                                           << "--capture-timeout";
}

void Tst_Daemon::bad_option_values_are_refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir workdir;
    const QString output = workdir.filePath(QStringLiteral("stderr"));
    Child_Process process;
    QVERIFY(process.start({QStringLiteral(PELLUCAM_BINARY), arguments, daemon_environment(), workdir.path(), output}));
    QVERIFY(process.wait_for_exit(start_ms));
    const QString error = file_text(output).trimmed();
    QVERIFY2(process.exited_normally(), qPrintable(error));
    QVERIFY(process.exit_code() != 0);
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("tcp vlakno deskriptor")), qPrintable(error));
    if (message.startsWith(QLatin1String("--")))
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

QTEST_GUILESS_MAIN(Tst_Daemon)
#include "tst_daemon.moc"
