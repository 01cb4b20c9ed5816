// The daemon as a process: its routes, its start with a party missing, its
// stop, and its command line.

#include "daemon_fixture.h"
#include "notify_socket.h"

#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>


class Tst_Daemon : public QObject
{
    Q_OBJECT
private slots:
    void command_reaches_the_uart();
    void command_flood_stays_within_its_bound();
    void status_frame_reaches_the_pc();
    void serves_the_pc_while_the_uart_is_missing();
    void stale_display_is_not_used();
    void priorities_prefix_lines_only_in_the_journal();
    void stop_signal_ends_cleanly_with_the_tool();
    void tells_systemd_it_is_ready_and_alive();
    void bad_option_values_are_refused_data();
    void bad_option_values_are_refused();
    void stray_signals_leave_it_running_data();
    void stray_signals_leave_it_running();
    void noise_on_the_uart_writes_a_few_lines_and_a_summary();
    void descriptor_limit_is_checked_at_start_data();
    void descriptor_limit_is_checked_at_start();
    void link_that_cannot_duplicate_its_socket_is_ended_and_tried_again();
    void stop_never_waits_for_a_name_server();
    void stop_writes_the_pending_summaries();
    void questions_are_answered_and_start_nothing_data();
    void questions_are_answered_and_start_nothing();
    void qt_platform_option_is_taken();
    void warnings_are_faults_to_act_on_and_the_rest_is_not();
};

namespace {

// Sets a running process's limit of open files.
bool set_open_file_limit(qint64 pid, int limit)
{
    Child_Process prlimit;
    Child_Process::Options options{QStringLiteral("prlimit"),
                                   {QStringLiteral("--pid"), QString::number(pid),
                                    QStringLiteral("--nofile=%1:%2").arg(limit).arg(limit >= 1024 ? limit : 1024)},
                                   {}, QDir::tempPath(), QStringLiteral("/dev/null")};
    options.of_this_machine = true;
    return prlimit.start(options) && prlimit.wait_for_exit(start_ms) && prlimit.exit_code() == 0;
}

// The daemon's open descriptors, by what they refer to.
std::map<QString, QList<int>> open_descriptors(qint64 pid)
{
    std::map<QString, QList<int>> open;
    const QDir directory(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &entry : directory.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        open[QFile::symLinkTarget(directory.filePath(entry))].append(entry.toInt());
    return open;
}

// The stop ends within this, whatever a look-up or a link is doing: what is
// queued for the PC and a running tool get a second each.
constexpr int stop_within_ms = 4000;

// The README's bounds: 5 lines of a phrase in 10 s, 3 s for a look-up of the
// PC's name.
constexpr int lines_per_phrase = 5;
constexpr int log_limit_ms = 10000;
constexpr int name_lookup_ms = 3000;

} // namespace

void Tst_Daemon::command_reaches_the_uart()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    Message command;
    command.type = 3;
    command.target_regulated_temperature = 1.5f;
    // The two links open independently: a command before the UART is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("seriovy port otevren")), reply_ms);
    daemon.pc.send(command);
    QCOMPARE(daemon.uart.read(command_frame_size, reply_ms).toHex(),
             QByteArray::fromHex("030000c03f3030303030").toHex());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("prikaz pro uC: typ 3 teplota 1.5")), reply_ms);
}

// A PC that sends commands far faster than the line carries them, to a
// microcontroller that reads nothing: the daemon keeps at most its bound, says
// what it drops, still reads picture requests and relays status frames, and
// the newest set-point is the last to reach the UART.
void Tst_Daemon::command_flood_stays_within_its_bound()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    constexpr int flood = 30000;
    Message command;
    command.type = 3;
    QByteArray commands;
    for (int i = 0; i < flood; ++i) {
        command.target_regulated_temperature = float(i);
        commands += framed(struct_toarray(command));
    }
    daemon.pc.send_raw(commands);
    daemon.pc.send(picture_request(500));
    Message reply;
    QVERIFY2(daemon.receive_type(2, &reply), qPrintable(daemon.log()));
    daemon.uart.write(status(13));
    QVERIFY(daemon.receive_type(13, &reply));
    QVERIFY(daemon.log().contains(QStringLiteral("fronta prikazu pro uC plna, prikaz zahozen: typ 3")));

    // The README's bound, 2048 commands waiting and 64 handed to the port;
    // besides it, the pseudo-terminal's own buffers hold a few thousand frames.
    constexpr int daemon_frames = 2048 + 64;
    constexpr int terminal_frames = 8000;
    int frames = 0;
    QByteArray last;
    for (QByteArray frame; !(frame = daemon.uart.read(command_frame_size, 1000)).isEmpty(); ++frames)
        last = frame;
    QVERIFY2(frames <= daemon_frames + terminal_frames,
             qPrintable(QString::number(frames)));
    command.target_regulated_temperature = float(flood - 1);
    QCOMPARE(last.toHex(), command_frame(command).toHex());
    daemon.process.send_signal(SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("prikazy pres frontu %1,").arg(flood - frames)), reply_ms);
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

// The PC is served while the microcontroller's device is missing, and the
// device is taken up once it is there; a command meanwhile is dropped.
void Tst_Daemon::serves_the_pc_while_the_uart_is_missing()
{
    Daemon daemon({}, {}, QStringLiteral("uart"));
    QVERIFY(daemon.started());
    daemon.pc.send(picture_request(500));
    Message reply;
    QVERIFY(daemon.receive_type(2, &reply));
    QCOMPARE(reply.data.size(), default_picture_bytes);
    Message command;
    command.type = 3;
    command.target_regulated_temperature = -5.5f;
    daemon.pc.send(command);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("prikaz zahozen: typ 3")), reply_ms);
    QVERIFY(daemon.log().contains(QStringLiteral("nejde otevrit seriovy port ") + daemon.workdir.filePath("uart")));

    QVERIFY(QFile::link(daemon.uart.slave_path(), daemon.workdir.filePath(QStringLiteral("uart"))));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("seriovy port otevren")), reply_ms);
    daemon.uart.write(status(13));
    QVERIFY(daemon.receive_type(13, &reply));
    // The dropped command never comes late: the first frame is a new command's.
    Message cooling;
    cooling.type = cooling_command;
    cooling.cooling_on = true;
    daemon.pc.send(cooling);
    QCOMPARE(daemon.uart.read(command_frame_size, reply_ms).toHex(), command_frame(cooling).toHex());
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

// The journal reads a line's priority from its start, when systemd says that
// standard error is the journal; a terminal or a file gets the lines as they are.
void Tst_Daemon::priorities_prefix_lines_only_in_the_journal()
{
    QTemporaryDir workdir;
    const QString log_path = workdir.filePath(QStringLiteral("journal"));
    QFile log_file(log_path);
    QVERIFY(log_file.open(QIODevice::WriteOnly));
    log_file.close();
    struct stat log_stat {};
    QVERIFY(::stat(QFile::encodeName(log_path).constData(), &log_stat) == 0);
    Fake_Pc pc;
    Child_Process process;
    QVERIFY(process.start({QStringLiteral(PELLUCAM_BINARY),
                           {"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()), "--serial-device",
                            workdir.filePath(QStringLiteral("absent"))},
                           daemon_environment({QStringLiteral("JOURNAL_STREAM=%1:%2").arg(log_stat.st_dev).arg(log_stat.st_ino)}),
                           workdir.path(), log_path}));
    QVERIFY(pc.accept(start_ms));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains(QStringLiteral("<4>nejde otevrit seriovy port")), reply_ms);
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains(QStringLiteral("<6>tcp pripojeno")), reply_ms);
    QVERIFY(file_text(log_path).contains(QStringLiteral("\n<7>(QHostAddress(")));

    Daemon elsewhere;
    QVERIFY(elsewhere.started());
    QTRY_VERIFY_WITH_TIMEOUT(elsewhere.log().contains(QStringLiteral("\ntcp pripojeno")), reply_ms);
    QVERIFY(!elsewhere.log().contains(QStringLiteral("<6>")));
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
    QVERIFY2(!daemon.log().contains(QStringLiteral("QObject::")), qPrintable(daemon.log()));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.tool_processes().isEmpty(), 2000);
    QVERIFY(daemon.pc.wait_for_drop(start_ms));
}

// Started by systemd as Type=notify: ready once its threads run, with no PC
// and no UART there; the watchdog pinged while they answer; stopping said at
// the stop. SIGUSR1 asks for the health line.
void Tst_Daemon::tells_systemd_it_is_ready_and_alive()
{
    Notify_Socket systemd;
    QTemporaryDir workdir;
    Child_Process process;
    QVERIFY(process.start({QStringLiteral(PELLUCAM_BINARY),
                           {"--pc-address", "127.0.0.1", "--pc-port", QString::number(free_loopback_port()),
                            "--serial-device", workdir.filePath(QStringLiteral("absent"))},
                           daemon_environment({systemd.environment_entry(), QStringLiteral("WATCHDOG_USEC=300000")}),
                           workdir.path(), workdir.filePath(QStringLiteral("log"))}));
    const QString not_connected = QStringLiteral("STATUS=PC not connected, UART not open");
    const QStringList first = systemd.messages_until(
        [&not_connected](const QStringList &m) { return m.count(QStringLiteral("WATCHDOG=1")) >= 5 && m.contains(not_connected); },
        start_ms);
    QVERIFY2(!first.isEmpty() && first.first() == QLatin1String("READY=1"), qPrintable(first.join(' ')));
    QVERIFY2(first.count(QStringLiteral("WATCHDOG=1")) >= 5, qPrintable(first.join(' ')));
    QVERIFY2(first.contains(not_connected), qPrintable(first.join(' ')));

    process.send_signal(SIGUSR1);
    QTRY_VERIFY_WITH_TIMEOUT(file_text(workdir.filePath(QStringLiteral("log"))).contains(QStringLiteral("stav: ze uC 0 zprav")),
                             reply_ms);
    process.send_signal(SIGTERM);
    QVERIFY(process.wait_for_exit(start_ms));
    QCOMPARE(process.exit_code(), 0);
    const QString stopping = QStringLiteral("STOPPING=1");
    QVERIFY(systemd.messages_until([&stopping](const QStringList &m) { return m.contains(stopping); }, start_ms)
                .contains(stopping));
}

void Tst_Daemon::bad_option_values_are_refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString loopback = QStringLiteral("127.0.0.1");
    QTest::newRow("address that is no host name") << QStringList{"--pc-address", "control pc"} << "--pc-address";
    QTest::newRow("host name with a label starting in a hyphen") << QStringList{"--pc-address", "lab.-pc"}
                                                                  << "--pc-address";
    QTest::newRow("address out of range") << QStringList{"--pc-address", "127.0.0.256"} << "--pc-address";
    QTest::newRow("port 0") << QStringList{"--pc-address", loopback, "--pc-port", "0"} << "--pc-port";
    QTest::newRow("port above 65535") << QStringList{"--pc-address", loopback, "--pc-port", "65536"} << "--pc-port";
    QTest::newRow("port that is no number") << QStringList{"--pc-address", loopback, "--pc-port", "http"} << "--pc-port";
    QTest::newRow("unknown option") << QStringList{"--pc-address", loopback, "--colour"} << "colour";
    QTest::newRow("an argument it does not take") << QStringList{"--pc-address", loopback, "ttyAMA0"} << "ttyAMA0";
    QTest::newRow("capture time-out of 0") << QStringList{"--pc-address", loopback, "--capture-timeout", "0"}
                                           << "--capture-timeout";
    QTest::newRow("an empty address") << QStringList{"--pc-address", ""} << "--pc-address";
    QTest::newRow("an empty serial device") << QStringList{"--pc-address", loopback, "--serial-device", ""}
                                            << "--serial-device";
    QTest::newRow("an empty capture tool") << QStringList{"--pc-address", loopback, "--capture-tool", ""}
                                           << "--capture-tool";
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
    QCOMPARE(process.exit_code(), 2);
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("tcp vlakno deskriptor")), qPrintable(error));
    if (message.startsWith(QLatin1String("--")))
        QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

// A stray kill -HUP would otherwise end the daemon as a clean exit, which
// systemd does not restart; SIGPIPE would end it at a write to a PC gone.
void Tst_Daemon::stray_signals_leave_it_running_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("line");
    QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP ignorovan: nastaveni se znovu necte, zadne neni";
    QTest::newRow("SIGPIPE") << int(SIGPIPE) << QString();
}

void Tst_Daemon::stray_signals_leave_it_running()
{
    QFETCH(int, signal);
    QFETCH(QString, line);
    Daemon daemon;
    QVERIFY(daemon.started());
    for (int i = 1; i <= 2; ++i) {
        daemon.process.send_signal(signal);
        if (!line.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(daemon.log().count(line), i, reply_ms);
    }
    daemon.uart.write(status(13));
    Message record;
    QVERIFY2(daemon.receive_type(13, &record), qPrintable(daemon.log()));
    QVERIFY(daemon.process.running());
}

// Random bytes at line rate make a warning of every delivery: a few are
// written, then one line sums up the rest, so that the journal's own rate
// limit never drops the lines that matter.
void Tst_Daemon::noise_on_the_uart_writes_a_few_lines_and_a_summary()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    constexpr int line_bytes_per_10_ms = 460;
    QElapsedTimer noise;
    noise.start();
    while (noise.elapsed() < 2000) {
        QByteArray bytes(line_bytes_per_10_ms, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        daemon.uart.write(bytes);
        QTest::qWait(10);
    }
    daemon.uart.write(status(13));
    Message record;
    QVERIFY(daemon.receive_type(13, &record));
    QVERIFY2(daemon.log().count(QStringLiteral("nic prijato")) <= lines_per_phrase, qPrintable(daemon.log()));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("vynechano opakovani: \"nic prijato\" ")),
                             log_limit_ms + reply_ms);
    QCOMPARE(daemon.log().count(QStringLiteral("nic prijato: typ")), lines_per_phrase);
}

// Below what it needs, the daemon refuses to start rather than abort inside
// the toolkit; a soft limit the hard one allows it to raise is raised.
void Tst_Daemon::descriptor_limit_is_checked_at_start_data()
{
    QTest::addColumn<QString>("limit");
    QTest::addColumn<bool>("starts");
    QTest::newRow("hard limit of 8") << "ulimit -n 8" << false;
    QTest::newRow("hard limit of 40") << "ulimit -n 40" << false;
    QTest::newRow("soft limit of 8 only") << "ulimit -Sn 8" << true;
}

void Tst_Daemon::descriptor_limit_is_checked_at_start()
{
    QFETCH(QString, limit);
    QFETCH(bool, starts);
    QTemporaryDir workdir;
    const QString output = workdir.filePath(QStringLiteral("stderr"));
    Fake_Pc pc;
    Child_Process process;
    const QStringList daemon = Child_Process::launcher()
                               + QStringList{QStringLiteral(PELLUCAM_BINARY), "--pc-address", "127.0.0.1", "--pc-port",
                                             QString::number(pc.port()), "--serial-device",
                                             workdir.filePath(QStringLiteral("absent"))};
    Child_Process::Options options{QStringLiteral("/bin/sh"),
                                   QStringList{"-c", limit + QStringLiteral(" && exec \"$@\""), "sh"} + daemon,
                                   daemon_environment(), workdir.path(), output};
    options.of_this_machine = true;
    QVERIFY(process.start(options));
    if (starts) {
        QVERIFY2(pc.accept(start_ms), qPrintable(file_text(output)));
        return;
    }
    QVERIFY(process.wait_for_exit(start_ms));
    const QString error = file_text(output).trimmed();
    QVERIFY2(process.exited_normally() && process.exit_code() == 2, qPrintable(error));
    QVERIFY2(error.startsWith(QStringLiteral("pellucam: the limit of open files")), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
}

// Out of descriptors just as a connection comes up, the link cannot make the
// duplicate it writes through: the connection is ended and tried again, not
// left up and silent, and works once descriptors are there again.
void Tst_Daemon::link_that_cannot_duplicate_its_socket_is_ended_and_tried_again()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("the sanitizers' own checks need the descriptors this test takes away (UBSan tests an object's type "
          "through a pipe), and their failure is fatal");
#endif
    Daemon daemon;
    QVERIFY(daemon.started());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("tcp pripojeno")), reply_ms);
    const qint64 pid = daemon.process.pid();
    // The connection and its duplicate are the two descriptors of one socket.
    // Once they are closed, the next socket takes the lowest free number and
    // its duplicate the one after: the limit lets in the first only.
    std::set<int> in_use;
    QList<int> connection;
    for (const auto &target : open_descriptors(pid)) {
        for (int fd : target.second)
            in_use.insert(fd);
        if (target.first.contains(QLatin1String("socket:")) && target.second.size() == 2)
            connection = target.second;
    }
    QCOMPARE(connection.size(), 2);
    for (int fd : connection)
        in_use.erase(fd);
    int first_free = 0;
    while (in_use.count(first_free))
        ++first_free;
    int second_free = first_free + 1;
    while (in_use.count(second_free))
        ++second_free;
    QVERIFY(set_open_file_limit(pid, second_free));
    daemon.pc.connection()->disconnectFromHost();

    QTRY_VERIFY2_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("tcp deskriptor nelze zdvojit: Too many open files")),
                              qPrintable(daemon.log()), reply_ms);
    QVERIFY2(daemon.log().contains(
                 QStringLiteral("tcp odpojeno: cannot duplicate the socket's descriptor: Too many open files")),
             qPrintable(daemon.log()));
    QVERIFY(set_open_file_limit(pid, 1024));
    // Connections the daemon ended wait in the backlog before the one that stands.
    Message record;
    bool relayed = false;
    for (QElapsedTimer waited; !relayed && (!waited.isValid() || waited.elapsed() < reply_ms);) {
        if (!waited.isValid())
            waited.start();
        if (!daemon.pc.accept(reply_ms))
            break;
        daemon.uart.write(status(13));
        relayed = daemon.receive_type(13, &record, nullptr, 3000);
    }
    QVERIFY2(relayed, qPrintable(daemon.log()));
    QVERIFY(daemon.process.running());
}

// A name server that never answers: the PC's name is looked up on a thread
// the stop does not wait for, so SIGTERM ends the daemon at once even with
// look-ups under way.
void Tst_Daemon::stop_never_waits_for_a_name_server()
{
    QTemporaryDir workdir;
    const QString log_file = workdir.filePath(QStringLiteral("log"));
    Child_Process process;
    // The resolver waits 5 s for each of two tries, far beyond the daemon's bound.
    Child_Process::Options options{
        QStringLiteral(PRIVATE_NETWORK_BINARY),
        Child_Process::launcher()
            + QStringList{QStringLiteral(PELLUCAM_BINARY), "--pc-address", "pc.lab.invalid", "--serial-device",
                          workdir.filePath(QStringLiteral("absent"))},
        daemon_environment({QStringLiteral("RES_OPTIONS=timeout:5 attempts:2")}), workdir.path(), log_file};
    QVERIFY(process.start(options));
    const QString timed_out = QStringLiteral("tcp nelze najit adresu pc pc.lab.invalid: no answer within %1 ms")
                                  .arg(name_lookup_ms);
    QTRY_VERIFY2_WITH_TIMEOUT(file_text(log_file).contains(timed_out), qPrintable(file_text(log_file)),
                              name_lookup_ms + start_ms);
    QElapsedTimer stopping;
    stopping.start();
    process.send_signal(SIGTERM);
    QVERIFY(process.wait_for_exit(stop_within_ms + start_ms));
    QVERIFY2(stopping.elapsed() < stop_within_ms, qPrintable(QStringLiteral("the stop took %1 ms").arg(stopping.elapsed())));
    QCOMPARE(process.exit_code(), 0);
    QVERIFY(file_text(log_file).contains(QStringLiteral("konec, signal 15")));
}

// Lines the limit held back are summed up at the stop, not lost with it.
void Tst_Daemon::stop_writes_the_pending_summaries()
{
    Daemon daemon;
    QVERIFY(daemon.started());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.log().contains(QStringLiteral("seriovy port otevren")), reply_ms);
    constexpr int bad_records = 50;
    for (int i = 0; i < bad_records; ++i)
        daemon.pc.send_raw(framed(QByteArray(10, char(i))));
    // A command behind them: once it reaches the UART, all of them have been read.
    Message command;
    command.type = set_point_command;
    daemon.pc.send(command);
    QVERIFY(!daemon.uart.read(command_frame_size, reply_ms).isEmpty());
    QCOMPARE(daemon.log().count(QStringLiteral("neuplna zprava zahozena, bajtu: ")), lines_per_phrase);
    daemon.process.send_signal(SIGTERM);
    QVERIFY(daemon.process.wait_for_exit(start_ms));
    const QString summary = QStringLiteral("vynechano opakovani: \"neuplna zprava zahozena, bajtu\" %1x")
                                .arg(bad_records - lines_per_phrase);
    const QString log = daemon.log();
    const int summary_at = log.indexOf(summary);
    QVERIFY2(summary_at >= 0, qPrintable(log));
    QVERIFY2(summary_at < log.indexOf(QStringLiteral("konec, signal 15")), qPrintable(log));
}

// An admin who asks for help or the version gets it, and no daemon: the
// answer comes at once, and neither link is started.
void Tst_Daemon::questions_are_answered_and_start_nothing_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::newRow("--help") << "--help" << 0 << "--pc-address";
    QTest::newRow("-h") << "-h" << 0 << "--pc-address";
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    QTest::newRow("--help-all, with Qt's own options") << "--help-all" << 0 << "--qmljsdebugger";
#endif
    QTest::newRow("--version") << "--version" << 0 << "pellucam";
    QTest::newRow("-v") << "-v" << 0 << "pellucam";
    QTest::newRow("-?") << "-?" << 0 << "--pc-address";
}

void Tst_Daemon::questions_are_answered_and_start_nothing()
{
    QFETCH(QString, question);
    QFETCH(int, status);
    QFETCH(QString, answer);
    Pseudo_Terminal uart;
    QTemporaryDir workdir;
    const QString output = workdir.filePath(QStringLiteral("output"));
    Child_Process process;
    QVERIFY(process.start({QStringLiteral(PELLUCAM_BINARY),
                           {"--pc-address", "127.0.0.1", "--serial-device", uart.slave_path(), question},
                           daemon_environment(),
                           workdir.path(),
                           output}));
    QVERIFY2(process.wait_for_exit(start_ms), qPrintable(file_text(output)));
    const QString said = file_text(output);
    QVERIFY2(process.exited_normally() && process.exit_code() == status, qPrintable(said));
    QVERIFY2(said.contains(answer), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("vlakno deskriptor")), qPrintable(said));
}

// The manual's word: Qt's own options, such as -platform, are taken (the
// headless daemon, which has no platform, takes -platform and says so).
void Tst_Daemon::qt_platform_option_is_taken()
{
    Daemon daemon({}, {"-platform", "offscreen"});
    QVERIFY2(daemon.started(), qPrintable(daemon.log()));
}

// Under the journal a warning is a fault the admin can act on: a PC never
// reached, pictures held for over-temperature. A PC whose software has been
// there and went (a console run for one command) refuses without any fault
// of the board's: a notice.
void Tst_Daemon::warnings_are_faults_to_act_on_and_the_rest_is_not()
{
    QTemporaryDir workdir;
    const QString log_path = workdir.filePath(QStringLiteral("journal"));
    QFile log_file(log_path);
    QVERIFY(log_file.open(QIODevice::WriteOnly));
    log_file.close();
    struct stat log_stat {};
    QVERIFY(::stat(QFile::encodeName(log_path).constData(), &log_stat) == 0);
    Fake_Pc pc;
    pc.stop_listening();
    Pseudo_Terminal uart;
    Child_Process process;
    QVERIFY(process.start({QStringLiteral(PELLUCAM_BINARY),
                           {"--pc-address", "127.0.0.1", "--pc-port", QString::number(pc.port()), "--serial-device",
                            uart.slave_path()},
                           daemon_environment({QStringLiteral("JOURNAL_STREAM=%1:%2").arg(log_stat.st_dev).arg(log_stat.st_ino)}),
                           workdir.path(), log_path}));
    const QString refused = QStringLiteral("tcp nelze pripojit 127.0.0.1:%1: Connection refused").arg(pc.port());
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains("<4>" + refused), reply_ms);
    QVERIFY(pc.listen());
    QVERIFY(pc.accept(start_ms));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains(QStringLiteral("<6>seriovy port otevren")), reply_ms);

    uart.write(status(over_temperature_status));
    Message record;
    do {
        QVERIFY(pc.receive(&record, reply_ms));
    } while (record.type != over_temperature_status);
    pc.send(picture_request(0));
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains(QStringLiteral("<4>teplota prekrocena, snimek ceka")),
                             reply_ms);

    pc.stop_listening();
    pc.connection()->abort();
    QTRY_VERIFY_WITH_TIMEOUT(file_text(log_path).contains("<5>" + refused), reply_ms);
    QCOMPARE(file_text(log_path).count(refused), 2);
}

QTEST_GUILESS_MAIN(Tst_Daemon)
#include "tst_daemon.moc"
