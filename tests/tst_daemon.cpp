// The real daemon as a process, between a fake PC on loopback, a
// pseudo-terminal playing the microcontroller and the stand-in capture tool.

#include "fake_pc.h"
#include "frame_codec.h"
#include "child_process.h"
#include "pseudo_terminal.h"

#include <QTemporaryDir>
#include <QtTest>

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

    explicit Daemon(const QStringList &extra_environment = {})
    {
        process.start({QStringLiteral(PELLUCAM_BINARY),
                       {"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()), "--serial-device",
                        uart.slave_path()},
                       daemon_environment(extra_environment),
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
    bool receive_type(quint8 type, Message *record, QList<int> *passed_over = nullptr)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < reply_ms) {
            if (!pc.receive(record, int(reply_ms - waited.elapsed())))
                return false;
            if (record->type == type)
                return true;
            if (passed_over)
                passed_over->append(record->type);
        }
        return false;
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
    QVERIFY(daemon.log().contains(QStringLiteral("nelze otevrit output.rgb")));
    QVERIFY(daemon.log().contains(QStringLiteral("raspiyuv skoncil s chybou 2")));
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
