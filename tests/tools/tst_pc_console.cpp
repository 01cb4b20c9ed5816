// The console, pellucam-pc, as a process: its exit statuses, and what it says
// against the real daemon when the microcontroller answers, does not answer,
// or the capture fails.

#include "3_capture/sensor_modes.h"
#include "3_uart_link/frame_codec.h"
#include "child_process.h"
#include "fake_pc.h"
#include "pseudo_terminal.h"
#include "standins.h"

#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int process_ms = 60000;

// The daemon, connecting (and reconnecting) to whatever console listens on
// the port, with the test playing its microcontroller.
struct Console_And_Daemon
{
    QTemporaryDir workdir;
    Pseudo_Terminal uart;
    const quint16 port = free_loopback_port();
    Child_Process daemon;

    explicit Console_And_Daemon(const QStringList &daemon_environment = {})
    {
        daemon.start({QStringLiteral(PELLUCAM_BINARY),
                      {"--pc-address", "127.0.0.1", "--pc-port", QString::number(port), "--serial-device",
                       uart.slave_path()},
                      QStringList{QStringLiteral("PATH=" STANDIN_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH")),
                                  quick_standins()}
                          + daemon_environment,
                      workdir.path(), workdir.filePath(QStringLiteral("pellucam.log"))});
    }

    Console_And_Daemon(const QStringList &daemon_environment, const QStringList &daemon_arguments)
    {
        daemon.start({QStringLiteral(PELLUCAM_BINARY),
                      QStringList{"--pc-address", "127.0.0.1", "--pc-port", QString::number(port), "--serial-device",
                                  uart.slave_path()}
                          + daemon_arguments,
                      QStringList{quick_standins()} + daemon_environment, workdir.path(),
                      workdir.filePath(QStringLiteral("pellucam.log"))});
    }

    // The daemon drops a command that comes before its UART is open, and the
    // link to the console may well be up first.
    bool start_console(Child_Process *console, const QStringList &arguments,
                       const QString &listen = QStringLiteral("127.0.0.1"))
    {
        const QString log = workdir.filePath(QStringLiteral("pellucam.log"));
        if (!QTest::qWaitFor([&] { return file_text(log).contains(QStringLiteral("seriovy port otevren")); },
                             process_ms))
            return false;
        return console->start({QStringLiteral(PC_CONSOLE_BINARY),
                               QStringList{"--listen", listen, "--port", QString::number(port)} + arguments, {},
                               workdir.path(), workdir.filePath(QStringLiteral("console.out"))});
    }

    // Status frames the daemon keeps for a console that is not there yet,
    // each taken by the daemon before the next is written.
    bool queue_temperatures(int count)
    {
        const QString log = workdir.filePath(QStringLiteral("pellucam.log"));
        if (!QTest::qWaitFor([&] { return file_text(log).contains(QStringLiteral("seriovy port otevren")); },
                             process_ms))
            return false;
        for (int i = 0; i < count; ++i) {
            const int before = file_text(log).count(QStringLiteral("temperatures: "));
            Message temperatures;
            temperatures.type = 6;
            temperatures.temp_tec1 = 10 + i;
            uart.write(status_frame(temperatures));
            if (!QTest::qWaitFor([&] { return file_text(log).count(QStringLiteral("temperatures: ")) > before; },
                                 process_ms))
                return false;
        }
        return true;
    }

    // What the console and the daemon said, for a failure's message.
    QString story() const
    {
        return QStringLiteral("console:\n%1\ndaemon:\n%2")
            .arg(file_text(workdir.filePath(QStringLiteral("console.out"))),
                 file_text(workdir.filePath(QStringLiteral("pellucam.log"))).right(4000));
    }

    int run_console(const QStringList &arguments, QString *output)
    {
        Child_Process console;
        if (!start_console(&console, arguments) || !console.wait_for_exit(process_ms))
            return -1;
        *output = file_text(workdir.filePath(QStringLiteral("console.out")));
        return console.exit_code();
    }
};

} // namespace

class Tst_Pc_Console : public QObject
{
    Q_OBJECT
private slots:
    void usage_errors_are_exit_status_2_data();
    void usage_errors_are_exit_status_2();
    void help_gives_the_ranges_and_the_sensor_modes();
    void ctrl_c_while_waiting_is_exit_status_130();
    void command_waits_for_the_answer_data();
    void command_waits_for_the_answer();
    void monitor_sends_its_commands_apart();
    void failed_capture_says_so();
    void every_mode_of_every_camera_gives_its_picture_data();
    void every_mode_of_every_camera_gives_its_picture();
    void a_length_no_camera_has_is_refused_and_kept_raw();
    void capture_writes_the_format_its_suffix_names();
    void capture_prints_only_the_picture();
    void monitor_marks_the_backlog();
    void a_closed_connection_is_told_from_silence_data();
    void a_closed_connection_is_told_from_silence();
    void monitor_keeps_its_time_when_the_device_goes_away_data();
    void monitor_keeps_its_time_when_the_device_goes_away();
    void capture_says_how_long_it_waits_data();
    void capture_says_how_long_it_waits();
    void automatic_gain_reaches_the_capture_tool_data();
    void automatic_gain_reaches_the_capture_tool();
    void listens_on_a_host_name();
    void listens_on_both_families_data();
    void listens_on_both_families();
};

void Tst_Pc_Console::usage_errors_are_exit_status_2_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--colour", "monitor"} << "Unknown option 'colour'";
    QTest::newRow("no command") << QStringList{} << "no command";
    QTest::newRow("unknown command") << QStringList{"reboot"} << "unknown command";
    QTest::newRow("extra argument to a command") << QStringList{"cooling", "on", "off"} << "usage";
    QTest::newRow("extra argument to capture") << QStringList{"capture", "now"} << "no arguments";
    QTest::newRow("duty out of range") << QStringList{"duty", "-1"} << "from 0 to 255";
    QTest::newRow("set-point out of range") << QStringList{"set-temperature", "-60.5"} << "from -50 to 60";
    QTest::newRow("port 0") << QStringList{"--port", "0", "monitor"} << "--port";
    QTest::newRow("sensor mode the tool has not") << QStringList{"capture", "--mode", "10"} << "the sensor mode";
    QTest::newRow("analog gain the tool cannot take") << QStringList{"capture", "--analog-gain", "17"} << "the analog gain";
    QTest::newRow("picture format unknown") << QStringList{"capture", "-o", "picture.xyz"} << "picture format";
    // Were these let through, the console would listen on loopback only, and briefly.
    const QStringList loopback{"--listen", "127.0.0.1", "--port", QString::number(free_loopback_port()), "--timeout", "1"};
    QTest::newRow("width without height") << loopback + QStringList{"capture", "--width", "3280"}
                                          << "--width and --height go together";
    QTest::newRow("height without width") << loopback + QStringList{"capture", "--height", "2464", "--raw", "picture.rgb"}
                                          << "--width and --height go together";
    QTest::newRow("-o and --raw the same file") << loopback + QStringList{"capture", "-o", "same.png", "--raw", "same.png"}
                                                << "-o same.png and --raw same.png are the same file";
    QTest::newRow("-o and --raw the same file by two names")
        << loopback + QStringList{"capture", "-o", "same.png", "--raw", "./same.png"} << "are the same file";
    QTest::newRow("--listen neither an address nor a name") << QStringList{"--listen", "no host", "monitor"}
                                                            << "--listen: not an IP address or a host name: no host";
}

// Refused before anything listens or is sent.
void Tst_Pc_Console::usage_errors_are_exit_status_2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir workdir;
    Child_Process console;
    const QString output = workdir.filePath(QStringLiteral("out"));
    QVERIFY(console.start({QStringLiteral(PC_CONSOLE_BINARY), arguments, {}, workdir.path(), output}));
    QVERIFY(console.wait_for_exit(process_ms));
    QVERIFY2(console.exit_code() == 2, qPrintable(file_text(output)));
    QVERIFY2(file_text(output).contains(message), qPrintable(file_text(output)));
    QVERIFY(!file_text(output).contains(QStringLiteral("listening")));
}

void Tst_Pc_Console::help_gives_the_ranges_and_the_sensor_modes()
{
    QTemporaryDir workdir;
    Child_Process console;
    const QString output = workdir.filePath(QStringLiteral("out"));
    QVERIFY(console.start({QStringLiteral(PC_CONSOLE_BINARY), {"--help"}, {}, workdir.path(), output}));
    QVERIFY(console.wait_for_exit(process_ms));
    QCOMPARE(console.exit_code(), 0);
    const QString help = file_text(output);
    for (const char *expected : {"imx477 (HQ Camera, 12 MP): pictures of 4056x3040", "4 1332x990", "7 640x480", "-50 to 60", "analog gain, 0 (automatic) to 16", "-100 to 100",
                                 "670740000", "130 for Ctrl-C"})
        QVERIFY2(help.contains(QLatin1String(expected)), expected);
}

void Tst_Pc_Console::ctrl_c_while_waiting_is_exit_status_130()
{
    QTemporaryDir workdir;
    Child_Process console;
    const QString output = workdir.filePath(QStringLiteral("out"));
    QVERIFY(console.start({QStringLiteral(PC_CONSOLE_BINARY),
                           {"--listen", "127.0.0.1", "--port", QString::number(free_loopback_port()), "monitor"}, {},
                           workdir.path(), output}));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(output).contains(QStringLiteral("waiting up to 30 s for the device")), process_ms);
    console.send_signal(SIGINT);
    QVERIFY(console.wait_for_exit(5000));
    QCOMPARE(console.exit_code(), 130);
}

void Tst_Pc_Console::command_waits_for_the_answer_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("no answer") << false;
}

// A negative set-point goes out as written; the console's exit status says
// whether the microcontroller answered.
void Tst_Pc_Console::command_waits_for_the_answer()
{
    QFETCH(bool, answered);
    Console_And_Daemon setup;
    Child_Process console;
    QVERIFY(setup.start_console(&console, {"--timeout", "5", "set-temperature", "-5.5"}));
    const QByteArray command = setup.uart.read(command_frame_size, process_ms);
    QVERIFY2(command == QByteArray::fromHex("030000b0c03030303030"), qPrintable(command.toHex() + '\n' + setup.story()));
    if (answered) {
        Message setpoint;
        setpoint.type = 9;
        setpoint.target_regulated_temperature = -5.5f;
        setup.uart.write(status_frame(setpoint));
    }
    QVERIFY(console.wait_for_exit(process_ms));
    const QString output = file_text(setup.workdir.filePath(QStringLiteral("console.out")));
    QVERIFY2(console.exit_code() == (answered ? 0 : 1), qPrintable(output));
    QVERIFY2(output.contains(answered ? QStringLiteral("set-point        -5.50")
                                      : QStringLiteral("no answer from the microcontroller within 5 s")),
             qPrintable(output));
}

// Two commands read together would have their answers read together too, and
// the second answer lost: the second goes out only after a pause. (A test
// that wakes 70 ms late for the first would find both.)
void Tst_Pc_Console::monitor_sends_its_commands_apart()
{
    Console_And_Daemon setup;
    Child_Process console;
    QVERIFY(setup.start_console(&console, {"monitor", "--seconds", "3", "--send", "duty 99", "--send", "fan on"}));
    const QByteArray first = setup.uart.read(command_frame_size, process_ms);
    QVERIFY2(first.startsWith("\x05\x63"), qPrintable(setup.story()));
    QCOMPARE(setup.uart.read(command_frame_size, 30).size(), 0);
    QVERIFY2(setup.uart.read(command_frame_size, process_ms).startsWith("\x07\x01"), qPrintable(setup.story()));
    QVERIFY(console.wait_for_exit(process_ms));
    QCOMPARE(console.exit_code(), 0);
}

void Tst_Pc_Console::failed_capture_says_so()
{
    Console_And_Daemon setup({QStringLiteral("PELLUCAM_RASPIYUV_FAIL=1")});
    QString output;
    QCOMPARE(setup.run_console({"capture", "--raw", "picture.rgb"}, &output), 1);
    QVERIFY2(output.contains(QStringLiteral("the device's capture failed")), qPrintable(output));
    QVERIFY(!QFileInfo::exists(setup.workdir.filePath(QStringLiteral("picture.rgb"))));
}

void Tst_Pc_Console::every_mode_of_every_camera_gives_its_picture_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("tool");
    for (const Camera_Model &camera : camera_models)
        QTest::newRow(camera.sensor) << QString::fromLatin1(camera.sensor) << QStringLiteral("raspiyuv");
    QTest::newRow("imx477 through rpicam-still") << QStringLiteral("imx477") << QStringLiteral("rpicam-still");
}

// The picture is the camera's full frame in every mode, its padding cropped:
// the corner mark at the top left, the grey ramp's ends at the bottom.
void Tst_Pc_Console::every_mode_of_every_camera_gives_its_picture()
{
    QFETCH(QString, camera);
    QFETCH(QString, tool);
    const Camera_Model &model = *camera_model(camera.toLatin1().constData());
    const QString path = QStringLiteral(STANDIN_DIR ":" STANDIN_RPICAM_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH"));
    Console_And_Daemon setup({QStringLiteral("PATH=") + path, QStringLiteral("PELLUCAM_CAMERA=") + camera},
                             {QStringLiteral("--capture-tool"), tool});
    for (int mode = 0; mode < sensor_mode_count; ++mode) {
        QString output;
        const int status = setup.run_console({"capture", "--mode", QString::number(mode), "-o", "picture.bmp"}, &output);
        if (mode >= model.mode_count) {
            QVERIFY2(status == 1 && output.contains(QStringLiteral("the device's capture failed")), qPrintable(output));
            continue;
        }
        QVERIFY2(status == 0, qPrintable(setup.story()));
        const QImage picture(setup.workdir.filePath(QStringLiteral("picture.bmp")));
        QCOMPARE(picture.size(), QSize(model.width, model.height));
        QCOMPARE(qGreen(picture.pixel(2, 2)), 20);
        QCOMPARE(qGreen(picture.pixel(0, model.height - 1)), 20);
        QCOMPARE(qGreen(picture.pixel(model.width - 1, model.height - 1)), 120);
    }
}

void Tst_Pc_Console::a_length_no_camera_has_is_refused_and_kept_raw()
{
    Console_And_Daemon setup({QStringLiteral("PELLUCAM_RASPIYUV_BYTES=1000")});
    QString output;
    QCOMPARE(setup.run_console({"capture", "-o", "picture.png", "--raw", "picture.rgb"}, &output), 1);
    QVERIFY2(output.contains(QStringLiteral("the picture's 1000 bytes fit no known camera's picture (ov5647 "
                                            "2592x1944: 15178752, imx219 3280x2464: 24364032, imx477 4056x3040: "
                                            "37063680); give its --width and --height")),
             qPrintable(output));
    QCOMPARE(QFileInfo(setup.workdir.filePath(QStringLiteral("picture.rgb"))).size(), qint64(1000));
    QVERIFY(!QFileInfo::exists(setup.workdir.filePath(QStringLiteral("picture.png"))));
}

// Without -o or --raw a picture still lands in a file; -o takes its format
// from the suffix; progress is for terminals only.
void Tst_Pc_Console::capture_writes_the_format_its_suffix_names()
{
    Console_And_Daemon setup;
    QString output;
    QCOMPARE(setup.run_console({"capture", "--mode", "4"}, &output), 0);
    QVERIFY2(!output.contains(QLatin1Char('\r')), qPrintable(output));
    const QStringList named = QDir(setup.workdir.path()).entryList({QStringLiteral("picture-*.png")});
    QCOMPARE(named.size(), 1);
    QCOMPARE(QImage(setup.workdir.filePath(named.first())).size(), QSize(3280, 2464));

    QCOMPARE(setup.run_console({"capture", "-o", "picture.jpg"}, &output), 0);
    QFile jpeg(setup.workdir.filePath(QStringLiteral("picture.jpg")));
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    QCOMPARE(jpeg.read(3).toHex(), QByteArray("ffd8ff"));
}

// The telemetry that comes before the picture is not capture's business.
void Tst_Pc_Console::capture_prints_only_the_picture()
{
    Console_And_Daemon setup;
    QVERIFY(setup.queue_temperatures(3));
    QString output;
    QCOMPARE(setup.run_console({"capture", "--raw", "picture.rgb"}, &output), 0);
    QVERIFY2(!output.contains(QStringLiteral("temperatures")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("picture: 24364032 bytes")), qPrintable(output));
}

// What the daemon kept while no console was there comes at the connection,
// in one burst: those rows are marked, on screen as in the CSV, its last one
// too; the rows after the burst are not.
void Tst_Pc_Console::monitor_marks_the_backlog()
{
    Console_And_Daemon setup;
    QVERIFY(setup.queue_temperatures(5));
    Child_Process console;
    QVERIFY(setup.start_console(&console, {"monitor", "--count", "7", "--timeout", "20", "--csv", "telemetry.csv"}));
    const QString csv_path = setup.workdir.filePath(QStringLiteral("telemetry.csv"));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(csv_path).count(QLatin1Char('\n')) >= 6, process_ms);
    for (int i = 0; i < 2; ++i) {
        Message temperatures;
        temperatures.type = 6;
        temperatures.temp_tec1 = 50 + i;
        setup.uart.write(status_frame(temperatures));
        QTRY_VERIFY_WITH_TIMEOUT(file_text(csv_path).contains(QStringLiteral(",%1,").arg(50 + i)), process_ms);
    }
    QVERIFY(console.wait_for_exit(process_ms));
    QCOMPARE(console.exit_code(), 0);
    QStringList marks;
    const QStringList rows = file_text(csv_path).trimmed().split(QLatin1Char('\n'));
    QVERIFY2(rows.value(0).endsWith(QStringLiteral(",backlog")), qPrintable(rows.value(0)));
    for (const QString &row : rows.mid(1))
        marks.append(row.section(QLatin1Char(','), -1));
    QVERIFY2(marks == (QStringList{"1", "1", "1", "1", "1", "0", "0"}), qPrintable(marks.join(' ') + '\n' + setup.story()));
    QStringList on_screen;
    for (const QString &line : file_text(setup.workdir.filePath(QStringLiteral("console.out"))).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("temperatures")))
            on_screen.append(line.endsWith(QStringLiteral("  (backlog)")) ? QStringLiteral("1") : QStringLiteral("0"));
    }
    QVERIFY2(on_screen == marks, qPrintable(setup.story()));
}

void Tst_Pc_Console::a_closed_connection_is_told_from_silence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("device_closes");
    QTest::addColumn<QString>("daemon_busy");
    QTest::addColumn<QString>("message");
    QTest::newRow("capture, the device closes") << QStringList{"capture", "--raw", "picture.rgb"} << true
                                                << "raspiyuv -rgb"
                                                << "the device closed the connection before the picture came";
    QTest::newRow("capture, no picture") << QStringList{"capture", "--timeout", "2", "--raw", "picture.rgb"} << false
                                         << "raspiyuv -rgb" << "no picture came within 2 s";
    QTest::newRow("command, the device closes") << QStringList{"set-temperature", "5"} << true
                                                << "prikaz pro uC"
                                                << "the device closed the connection before the answer came";
}

// A device that goes away is said so at once, not taken for one that does
// not answer; the capture tool here hangs and the microcontroller is silent.
void Tst_Pc_Console::a_closed_connection_is_told_from_silence()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, device_closes);
    QFETCH(QString, daemon_busy);
    QFETCH(QString, message);
    Console_And_Daemon setup({QStringLiteral("PELLUCAM_RASPIYUV_HANG_MODE=0")});
    Child_Process console;
    QVERIFY(setup.start_console(&console, arguments));
    const QString output = setup.workdir.filePath(QStringLiteral("console.out"));
    QTRY_VERIFY2_WITH_TIMEOUT(file_text(setup.workdir.filePath(QStringLiteral("pellucam.log"))).contains(daemon_busy),
                              qPrintable(setup.story()), process_ms);
    if (device_closes) {
        setup.daemon.send_signal(SIGTERM);
        QVERIFY(setup.daemon.wait_for_exit(process_ms));
    }
    QVERIFY(console.wait_for_exit(process_ms));
    QVERIFY2(console.exit_code() == 1, qPrintable(setup.story()));
    QVERIFY2(file_text(output).contains(QStringLiteral("pellucam-pc: ") + message), qPrintable(setup.story()));
}

void Tst_Pc_Console::monitor_keeps_its_time_when_the_device_goes_away_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("message");
    QTest::newRow("--seconds ends the wait") << QStringList{"monitor", "--seconds", "4"} << 4
                                             << ", the rest of --seconds 4";
    QTest::newRow("--timeout ends the wait") << QStringList{"monitor", "--timeout", "5"} << 5
                                             << "no device connected within 5 s";
}

// Waiting for a device that went away takes no longer than the time asked
// for, and a device that does not come back is a failure.
void Tst_Pc_Console::monitor_keeps_its_time_when_the_device_goes_away()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, seconds);
    QFETCH(QString, message);
    // Beyond its time, the console may take this long to end.
    constexpr int ending_ms = 3000;
    Console_And_Daemon setup;
    Child_Process console;
    QVERIFY(setup.start_console(&console, arguments));
    const QString output = setup.workdir.filePath(QStringLiteral("console.out"));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(output).contains(QStringLiteral("device connected")), process_ms);
    setup.daemon.send_signal(SIGTERM);
    QVERIFY(setup.daemon.wait_for_exit(process_ms));
    QVERIFY2(console.wait_for_exit(seconds * 1000 + ending_ms), qPrintable(setup.story()));
    QVERIFY2(console.exit_code() == 1, qPrintable(setup.story()));
    QVERIFY2(file_text(output).contains(QStringLiteral("the device went away; waiting for it again")),
             qPrintable(setup.story()));
    QVERIFY2(file_text(output).contains(message), qPrintable(setup.story()));
}

void Tst_Pc_Console::capture_says_how_long_it_waits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("waiting");
    QTest::newRow("the default shutter") << QStringList{} << "waiting up to 31 s for the picture (shutter 0.01 s)";
    QTest::newRow("a long shutter") << QStringList{"--shutter", "600000000"}
                                    << "waiting up to 1630 s for the picture (shutter 600 s)";
    QTest::newRow("the camera's shutter") << QStringList{"--shutter", "0"}
                                          << "waiting up to 30 s for the picture (shutter chosen by the camera)";
    QTest::newRow("--timeout") << QStringList{"--shutter", "600000000", "--timeout", "5"}
                               << "waiting up to 5 s for the picture (shutter 600 s)";
}

// The wait for the picture follows the shutter, unless --timeout says otherwise.
void Tst_Pc_Console::capture_says_how_long_it_waits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, waiting);
    Console_And_Daemon setup;
    QString output;
    QCOMPARE(setup.run_console(QStringList{"capture", "--raw", "picture.rgb"} + arguments, &output), 0);
    QVERIFY2(output.contains(waiting), qPrintable(output));
}

void Tst_Pc_Console::automatic_gain_reaches_the_capture_tool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("gain");
    QTest::newRow("raspiyuv") << "raspiyuv" << " -ag 0 ";
    QTest::newRow("rpicam-still") << "rpicam-still" << " --gain 0 ";
}

// Analog gain 0 is each capture tool's automatic gain, and the picture comes.
void Tst_Pc_Console::automatic_gain_reaches_the_capture_tool()
{
    QFETCH(QString, tool);
    QFETCH(QString, gain);
    const QString path = QStringLiteral(STANDIN_DIR ":" STANDIN_RPICAM_DIR ":") + QString::fromLocal8Bit(qgetenv("PATH"));
    Console_And_Daemon setup({QStringLiteral("PATH=") + path}, {QStringLiteral("--capture-tool"), tool});
    QString output;
    QCOMPARE(setup.run_console({"capture", "--analog-gain", "0", "--raw", "picture.rgb"}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("picture: 24364032 bytes")), qPrintable(setup.story()));
    const QString log = file_text(setup.workdir.filePath(QStringLiteral("pellucam.log")));
    QVERIFY2(log.contains(tool + QLatin1Char(' ')) && log.contains(gain), qPrintable(setup.story()));
}

// The console takes a host name as the daemon does.
void Tst_Pc_Console::listens_on_a_host_name()
{
    Console_And_Daemon setup;
    Child_Process console;
    const QString output = setup.workdir.filePath(QStringLiteral("console.out"));
    QVERIFY(setup.start_console(&console, {"--timeout", "20", "monitor", "--count", "1"}, QStringLiteral("localhost")));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(output).contains(QStringLiteral("device connected")), process_ms);
    Message temperatures;
    temperatures.type = 6;
    setup.uart.write(status_frame(temperatures));
    QVERIFY(console.wait_for_exit(process_ms));
    QVERIFY2(console.exit_code() == 0, qPrintable(setup.story()));
    QVERIFY2(file_text(output).contains(QStringLiteral("listening on localhost (127.0.0.1) port ")),
             qPrintable(setup.story()));
}

void Tst_Pc_Console::listens_on_both_families_data()
{
    QTest::addColumn<QString>("device_address");
    QTest::newRow("a device over IPv6") << "::1";
    QTest::newRow("a device over IPv4") << "127.0.0.1";
}

// Without --listen the console listens on every address of both families.
// Every address is the loopback only in a network of the console's own,
// which the daemon joins.
void Tst_Pc_Console::listens_on_both_families()
{
    QFETCH(QString, device_address);
    if (QHostAddress(device_address).protocol() == QAbstractSocket::IPv6Protocol
        && !QNetworkInterface::allAddresses().contains(QHostAddress(QHostAddress::LocalHostIPv6)))
        QSKIP("this machine has no IPv6 loopback (::1)");
    QTemporaryDir workdir;
    const QString port = QString::number(free_loopback_port());
    Child_Process console;
    const QString output = workdir.filePath(QStringLiteral("console.out"));
    QVERIFY(console.start({QStringLiteral(PRIVATE_NETWORK_BINARY),
                           Child_Process::launcher()
                               + QStringList{QStringLiteral(PC_CONSOLE_BINARY), "--port", port, "--timeout", "20",
                                             "monitor", "--count", "1"},
                           {}, workdir.path(), output}));
    QTRY_VERIFY2_WITH_TIMEOUT(file_text(output).contains(QStringLiteral("listening on all addresses (IPv6 and IPv4) port ")
                                                         + port),
                              qPrintable(file_text(output)), process_ms);

    // Without root the console's network belongs to a user namespace of its own.
    QStringList namespaces{QStringLiteral("--net=/proc/%1/ns/net").arg(console.pid())};
    if (::geteuid() != 0)
        namespaces = QStringList{QStringLiteral("--user=/proc/%1/ns/user").arg(console.pid()),
                                 QStringLiteral("--preserve-credentials")}
                     + namespaces;
    Pseudo_Terminal uart;
    Child_Process daemon;
    const QString log = workdir.filePath(QStringLiteral("pellucam.log"));
    QVERIFY(daemon.start({QStringLiteral("nsenter"),
                          namespaces + Child_Process::launcher()
                              + QStringList{QStringLiteral(PELLUCAM_BINARY), "--pc-address", device_address,
                                            "--pc-port", port, "--serial-device", uart.slave_path()},
                          {}, workdir.path(), log, true}));
    const auto story = [&] { return QStringLiteral("console:\n%1\ndaemon:\n%2").arg(file_text(output), file_text(log)); };
    QTRY_VERIFY2_WITH_TIMEOUT(file_text(output).contains(QStringLiteral("device connected from ") + device_address + '\n'),
                              qPrintable(story()), process_ms);
    QTRY_VERIFY2_WITH_TIMEOUT(file_text(log).contains(QStringLiteral("seriovy port otevren")), qPrintable(story()),
                              process_ms);
    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = 12.5f;
    uart.write(status_frame(temperatures));
    QVERIFY(console.wait_for_exit(process_ms));
    QVERIFY2(console.exit_code() == 0, qPrintable(story()));
    QVERIFY2(file_text(output).contains(QStringLiteral("temperatures     TEC 12.50")), qPrintable(story()));
}

QTEST_GUILESS_MAIN(Tst_Pc_Console)
#include "tst_pc_console.moc"
