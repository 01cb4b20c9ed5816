#include "1_ground/counters.h"
#include "3_uart_link/com_serial.h"
#include "3_uart_link/frame_codec.h"
#include "child_process.h"
#include "cpu_use.h"
#include "fake_pc.h"
#include "log_capture.h"
#include "pseudo_terminal.h"
#include "record_of_type.h"

#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int wait_ms = 3000;
// Windows in which something must not happen: a reopening is tried once a
// second, so these see two tries or more.
constexpr int spinning_window_ms = 2500;
constexpr int repeated_report_window_ms = 2500;
// An echo of what came in would be on the line by then.
constexpr int echo_window_ms = 300;

// The worker on the test's own thread, so its signals can be spied on
// directly, with a pseudo-terminal in place of the UART.
struct Uart
{
    Pseudo_Terminal pty;
    Com_Serial worker{pty.slave_path()};
    QSignalSpy frames{&worker, &Com_Serial::parse_new_message_from_uC};
    QSignalSpy records{&worker, &Com_Serial::send_message_from_uC};
    QSignalSpy arrivals{worker.findChild<QSerialPort *>(), &QSerialPort::readyRead};
    QSignalSpy opened{&worker, &Com_Serial::port_opened};

    // The port opens from the event loop.
    Uart() { opened.wait(wait_ms); }

    // One delivery: the next write starts only once the worker has read this one.
    bool deliver(const QByteArray &bytes)
    {
        const int before = arrivals.size();
        pty.write(bytes);
        return QTest::qWaitFor([&] { return arrivals.size() > before && pty.drained(); }, wait_ms);
    }

    Message last_record() const { return records.last().first().value<Message>(); }
};

// The microcontroller behind a path that can be pointed at a new device, as a
// udev link follows an adapter that is unplugged and plugged in again.
struct Linked_Uart
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("uart"));
    std::unique_ptr<Pseudo_Terminal> pty;

    void plug_in()
    {
        pty.reset(new Pseudo_Terminal);
        QFile::link(pty->slave_path(), path);
    }

    // The link goes with the device, so that the worker never opens another
    // pseudo-terminal that takes the freed number.
    void unplug()
    {
        pty->hang_up();
        QFile::remove(path);
    }
};

// The pseudo-terminal as the kernel leaves a terminal that no one has set:
// cooked, echoing what it hears. The test keeps a descriptor of its own to
// look at the settings.
struct Cooked_Uart
{
    Pseudo_Terminal pty;
    const int slave = ::open(QFile::encodeName(pty.slave_path()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);

    Cooked_Uart()
    {
        termios settings{};
        tcgetattr(slave, &settings);
        settings.c_iflag |= ICRNL | IXON;
        settings.c_oflag |= OPOST | ONLCR;
        settings.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
        tcsetattr(slave, TCSANOW, &settings);
    }
    ~Cooked_Uart() { ::close(slave); }

    bool raw() const
    {
        termios settings{};
        return tcgetattr(slave, &settings) == 0 && !(settings.c_lflag & (ECHO | ICANON | ISIG))
               && !(settings.c_iflag & (ICRNL | IXON)) && !(settings.c_oflag & OPOST);
    }
};

// Where the serial port puts a device's lock file: the first of these it can write.
bool lock_file_exists(const QString &name)
{
    for (const char *directory : {"/var/lock", "/run/lock", "/tmp"})
        if (QFile::exists(QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name))
            return true;
    return false;
}

QString lock_name(const QString &device)
{
    QString name = device;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

int lines_containing(const Log_Capture &log, const QString &text)
{
    int count = 0;
    for (const QString &line : log.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

Message set_point(float celsius)
{
    Message m = record_of_type(3);
    m.target_regulated_temperature = celsius;
    return m;
}

Message cooling_on()
{
    Message m = record_of_type(4);
    m.cooling_on = true;
    return m;
}

} // namespace

class Tst_Com_Serial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_message_type(); }
    void opens_the_line_raw_8n1_at_460800_baud();
    void frames_are_taken_from_the_lines_deliveries();
    void over_temperature_flag_follows_frames_13_and_15();
    void commands_go_out_as_their_frames_each_logged_once();
    void command_flood_stays_within_its_bound();
    void hung_up_line_is_closed_and_opened_again();
    void absent_device_is_opened_once_it_appears();
    void bytes_from_before_the_opening_are_dropped_never_echoed();
    void reopening_after_a_hang_up_drops_what_came_before();
    void lock_holds_whatever_name_reaches_the_device_data();
    void lock_holds_whatever_name_reaches_the_device();
    void unit_makes_the_device_raw_as_the_daemon_opens_it();
};

// The line as another program may leave it: two stop bits, both kinds of
// flow control, a terminal's line editing (a pseudo-terminal keeps 8 data
// bits and no parity whatever it is asked). The microcontroller speaks raw
// 8N1 without flow control whatever the line held before and whichever Qt
// the daemon is built on.
void Tst_Com_Serial::opens_the_line_raw_8n1_at_460800_baud()
{
    Pseudo_Terminal pty;
    termios left {};
    QVERIFY(tcgetattr(pty.slave_descriptor(), &left) == 0);
    left.c_cflag |= CSTOPB | CRTSCTS;
    left.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
    left.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    left.c_oflag |= OPOST | ONLCR;
    cfsetspeed(&left, B9600);
    QVERIFY(tcsetattr(pty.slave_descriptor(), TCSANOW, &left) == 0);

    Com_Serial worker(pty.slave_path());
    QSignalSpy opened(&worker, &Com_Serial::port_opened);
    QVERIFY(opened.wait(wait_ms));
    termios line {};
    QVERIFY(tcgetattr(pty.slave_descriptor(), &line) == 0);
    QCOMPARE(cfgetispeed(&line), speed_t(B460800));
    QCOMPARE(cfgetospeed(&line), speed_t(B460800));
    QCOMPARE(line.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), tcflag_t(0));
    QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
}

// A frame split over two deliveries is taken whole, at the one that completes
// it; bytes short of a frame wait for the next.
void Tst_Com_Serial::frames_are_taken_from_the_lines_deliveries()
{
    Uart uart;
    QVERIFY(uart.pty.is_open());
    Message temperatures = record_of_type(6);
    temperatures.temp_tec1 = -12.5f;
    temperatures.measured_voltage = 11.75f;
    const QByteArray temperature_frame = status_frame(temperatures);
    QVERIFY(uart.deliver(temperature_frame.left(20)));
    QVERIFY(uart.deliver(temperature_frame.mid(20)));
    QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), 1, wait_ms);
    QString difference;
    QVERIFY2(same_record(uart.last_record(), temperatures, &difference), qPrintable(difference));

    Message setpoint = record_of_type(9);
    setpoint.target_regulated_temperature = 1.5f;
    const QByteArray setpoint_frame = status_frame(setpoint);
    QVERIFY(uart.deliver(setpoint_frame.left(20)));
    QVERIFY(uart.deliver(setpoint_frame.mid(20)));
    QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), 2, wait_ms);
    QVERIFY2(same_record(uart.last_record(), setpoint, &difference), qPrintable(difference));
    QList<int> taken;
    for (const QList<QVariant> &frame : uart.frames)
        taken.append(frame.first().toByteArray().size());
    QCOMPARE(taken, (QList<int>{25, 21}));
}

// Frames 13 and 15 repeat while they hold: the flag follows them, and the
// end of the episode is told once.
void Tst_Com_Serial::over_temperature_flag_follows_frames_13_and_15()
{
    Log_Capture log;
    Uart uart;
    QSignalSpy restored(&uart.worker, &Com_Serial::max_temperature_ok_restored);
    QSignalSpy ended(&uart.worker, &Com_Serial::over_temperature_ended);
    QVERIFY(uart.worker.max_temperature_ok.load());

    const struct
    {
        quint8 type;
        bool flag_after;
    } steps[] = {{13, false}, {6, false}, {13, false}, {15, true}, {15, true}, {6, true}};
    for (const auto &step : steps) {
        const int before = uart.records.size();
        QVERIFY(uart.deliver(status_frame(record_of_type(step.type))));
        QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), before + 1, wait_ms);
        QCOMPARE(uart.last_record().type, step.type);
        QCOMPARE(uart.worker.max_temperature_ok.load(), step.flag_after);
    }
    QCOMPARE(restored.size(), 2);
    QCOMPARE(ended.size(), 1);
    QVERIFY(ended.first().first().toLongLong() >= 0);
    QCOMPARE(lines_containing(log, QStringLiteral("teplota prekrocena")), 1);
}

// Each command is its frame on the line, nothing more, and one log line.
void Tst_Com_Serial::commands_go_out_as_their_frames_each_logged_once()
{
    Log_Capture log;
    Uart uart;
    const Message first = set_point(1.5f), second = cooling_on();
    uart.worker.send_message_to_uC(first);
    uart.worker.send_message_to_uC(second);
    QCOMPARE(uart.pty.read(command_frame_size, wait_ms).toHex(), QByteArray("030000c03f3030303030"));
    QCOMPARE(uart.pty.read(command_frame_size, wait_ms).toHex(), QByteArray("04013030303030303030"));
    QCOMPARE(lines_containing(log, QStringLiteral("prikaz pro uC: typ 3 teplota 1.5")), 1);
    QCOMPARE(lines_containing(log, QStringLiteral("prikaz pro uC: typ 4 chlazeni zap")), 1);
}

// A PC far faster than the line, and a microcontroller that reads nothing:
// the README's 2048 commands wait, the drops are counted and said, status
// frames still go through, and the newest set-point is the one that gets out
// last.
void Tst_Com_Serial::command_flood_stays_within_its_bound()
{
    constexpr int waiting_bound = 2048;
    Log_Capture log;
    Uart uart;
    constexpr int flood = 50000;
    const quint64 dropped_before = quint64(reading(Counter::dropped_commands_full));
    for (int i = 0; i < flood; ++i)
        uart.worker.send_message_to_uC(set_point(float(i)));
    QCOMPARE(quint64(reading(Counter::dropped_commands_full)) - dropped_before, quint64(flood - waiting_bound));
    QVERIFY(log.contains(QStringLiteral("fronta prikazu pro uC plna, prikaz zahozen: typ 3")));

    QVERIFY(uart.deliver(status_frame(record_of_type(13))));
    QTRY_COMPARE_WITH_TIMEOUT(int(uart.last_record().type), 13, wait_ms);

    QByteArray last;
    for (int frames = 0; frames < waiting_bound; ++frames) {
        last = uart.pty.read(command_frame_size, wait_ms);
        QVERIFY2(last.size() == command_frame_size, qPrintable(QStringLiteral("frame %1").arg(frames)));
    }
    QCOMPARE(last.toHex(), command_frame(set_point(float(flood - 1))).toHex());
    // Nothing of the flood is left behind the bound: the next frame is a new command's.
    uart.worker.send_message_to_uC(cooling_on());
    QCOMPARE(uart.pty.read(command_frame_size, wait_ms).toHex(), command_frame(cooling_on()).toHex());
}

// The far end closing is what an unplugged adapter looks like: the port must
// not spin on it, must say so once, and must take the device back when it is
// there again, keeping the last over-temperature report meanwhile.
void Tst_Com_Serial::hung_up_line_is_closed_and_opened_again()
{
    Log_Capture log;
    Linked_Uart uart;
    uart.plug_in();
    Com_Serial worker(uart.path);
    QSignalSpy opened(&worker, &Com_Serial::port_opened);
    QSignalSpy records(&worker, &Com_Serial::send_message_from_uC);
    QVERIFY(opened.wait(wait_ms));
    uart.pty->write(status_frame(record_of_type(13)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
    QVERIFY(!worker.max_temperature_ok.load());

    uart.unplug();
    const double cpu_share = cpu_share_while_waiting(spinning_window_ms);
    QVERIFY2(cpu_share < 0.05, qPrintable(QStringLiteral("CPU share after the hang-up: %1").arg(cpu_share)));
    QCOMPARE(lines_containing(log, QStringLiteral("seriovy port ztracen ") + uart.path + QStringLiteral(": hang-up")), 1);

    uart.plug_in();
    QVERIFY(opened.wait(wait_ms));
    QVERIFY(log.contains(QStringLiteral("seriovy port znovu otevren ") + uart.path));
    QVERIFY(!worker.max_temperature_ok.load());
    uart.pty->write(status_frame(record_of_type(15)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 2, wait_ms);
    QVERIFY(worker.max_temperature_ok.load());
    worker.send_message_to_uC(cooling_on());
    QCOMPARE(uart.pty->read(command_frame_size, wait_ms).toHex(), command_frame(cooling_on()).toHex());
}

// A device that is not there yet is reported once, not once a second; a
// command meanwhile is dropped, never delivered late.
void Tst_Com_Serial::absent_device_is_opened_once_it_appears()
{
    Log_Capture log;
    Linked_Uart uart;
    Com_Serial worker(uart.path);
    QSignalSpy opened(&worker, &Com_Serial::port_opened);
    QSignalSpy records(&worker, &Com_Serial::send_message_from_uC);
    const QString not_opened = QStringLiteral("nejde otevrit seriovy port ") + uart.path + QStringLiteral(": ");
    QTRY_COMPARE_WITH_TIMEOUT(lines_containing(log, not_opened), 1, wait_ms);
    QTest::qWait(repeated_report_window_ms);
    QCOMPARE(lines_containing(log, not_opened), 1);
    Message dropped = record_of_type(5);
    dropped.duty_cycle = 77;
    worker.send_message_to_uC(dropped);
    QVERIFY(log.contains(QStringLiteral("seriovy port neni otevren, prikaz zahozen: typ 5")));

    uart.plug_in();
    QVERIFY(opened.wait(wait_ms));
    worker.send_message_to_uC(cooling_on());
    QCOMPARE(uart.pty->read(command_frame_size, wait_ms).toHex(), command_frame(cooling_on()).toHex());
    uart.pty->write(status_frame(record_of_type(6)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
}

// The board opens its UART cooked after a boot, and a daemon stops and
// starts again while the microcontroller talks on. The port is raw once open
// and stays raw when closed, so that nothing is echoed meanwhile; what it
// held from before an opening (a whole frame of 13, which would hold pictures
// back, and the start of another) never becomes a record.
void Tst_Com_Serial::bytes_from_before_the_opening_are_dropped_never_echoed()
{
    Log_Capture log;
    Cooked_Uart uart;
    QVERIFY(!uart.raw());
    {
        Com_Serial first(uart.pty.slave_path());
        QSignalSpy opened(&first, &Com_Serial::port_opened);
        QVERIFY(opened.wait(wait_ms));
        QVERIFY(uart.raw());
    }
    QVERIFY(uart.raw());

    const QByteArray held = status_frame(record_of_type(13)) + status_frame(record_of_type(9)).left(10);
    uart.pty.write(held);
    QVERIFY(uart.pty.wait_until_waiting(held.size(), wait_ms));
    Com_Serial second(uart.pty.slave_path());
    QSignalSpy opened(&second, &Com_Serial::port_opened);
    QSignalSpy records(&second, &Com_Serial::send_message_from_uC);
    QVERIFY(opened.wait(wait_ms));

    Message setpoint;
    setpoint.type = 9;
    setpoint.target_regulated_temperature = 1.5f;
    uart.pty.write(status_frame(setpoint));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
    QString difference;
    QVERIFY2(same_record(records.first().first().value<Message>(), setpoint, &difference), qPrintable(difference));
    QVERIFY(second.max_temperature_ok.load());
    QVERIFY(log.contains(QStringLiteral("zahozeno pri otevreni serioveho portu: %1 B prijatych").arg(held.size())));
    // The board writes nothing on the line but command frames, and none was asked for.
    QCOMPARE(uart.pty.read(1, echo_window_ms).toHex(), QByteArray());
}

// An adapter plugged in again is a new device: what it held before the
// port took it back is dropped as at the first opening.
void Tst_Com_Serial::reopening_after_a_hang_up_drops_what_came_before()
{
    Log_Capture log;
    Linked_Uart uart;
    uart.plug_in();
    Com_Serial worker(uart.path);
    QSignalSpy opened(&worker, &Com_Serial::port_opened);
    QSignalSpy records(&worker, &Com_Serial::send_message_from_uC);
    QVERIFY(opened.wait(wait_ms));
    uart.unplug();
    QVERIFY(QTest::qWaitFor([&] { return log.contains(QStringLiteral("seriovy port ztracen")); }, wait_ms));

    uart.plug_in();
    // The worker runs on this thread: it cannot open the new device before
    // these bytes are there.
    const QByteArray held = status_frame(record_of_type(13)) + QByteArray(7, char(238));
    uart.pty->write(held);
    QVERIFY(uart.pty->wait_until_waiting(held.size(), wait_ms));
    QVERIFY(opened.wait(wait_ms));
    uart.pty->write(status_frame(record_of_type(6)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
    QCOMPARE(int(records.first().first().value<Message>().type), 6);
    QVERIFY(worker.max_temperature_ok.load());
    QVERIFY(log.contains(QStringLiteral("zahozeno pri otevreni serioveho portu: %1 B prijatych").arg(held.size())));
    QCOMPARE(uart.pty->read(1, echo_window_ms).toHex(), QByteArray());
}

// A link to the pseudo-terminal stands for /dev/serial0, the Pi's name for
// ttyAMA0. Whichever name a second worker is given, the lock is the device's
// (as other programs name it) and keeps it off, even as root, until the
// first lets the device go.
void Tst_Com_Serial::lock_holds_whatever_name_reaches_the_device_data()
{
    QTest::addColumn<bool>("link_first");
    QTest::newRow("the link first, then the device") << true;
    QTest::newRow("the device first, then the link") << false;
}

void Tst_Com_Serial::lock_holds_whatever_name_reaches_the_device()
{
    QFETCH(bool, link_first);
    Log_Capture log;
    Pseudo_Terminal pty;
    QTemporaryDir directory;
    const QString link = directory.filePath(QStringLiteral("serial0"));
    QVERIFY(QFile::link(pty.slave_path(), link));
    const QString first_name = link_first ? link : pty.slave_path();
    const QString second_name = link_first ? pty.slave_path() : link;

    auto first = std::make_unique<Com_Serial>(first_name);
    QSignalSpy first_opened(first.get(), &Com_Serial::port_opened);
    QVERIFY(first_opened.wait(wait_ms));
    QVERIFY(lock_file_exists(lock_name(pty.slave_path())));
    QVERIFY(!lock_file_exists(lock_name(link)));

    Com_Serial second(second_name);
    QSignalSpy second_opened(&second, &Com_Serial::port_opened);
    const QString refused = QStringLiteral("nejde otevrit seriovy port ") + second_name;
    QVERIFY(QTest::qWaitFor([&] { return log.contains(refused); }, wait_ms));
    QVERIFY(second_opened.isEmpty());
    const QString line = log.lines().filter(refused).first();
    QVERIFY2(line.contains(QStringLiteral("Permission error while locking the device")), qPrintable(line));
    if (!link_first)
        QVERIFY2(line.contains(QStringLiteral(" (%1): ").arg(pty.slave_path())), qPrintable(line));

    first.reset();
    QVERIFY(second_opened.wait(wait_ms));
}

// The unit's step before the start leaves a cooked terminal as the daemon
// sets it at opening, so that the opening changes nothing: no moment of it
// is cooked.
void Tst_Com_Serial::unit_makes_the_device_raw_as_the_daemon_opens_it()
{
    QFile unit(QStringLiteral(UNIT_FILE));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QString prefix = QStringLiteral("ExecStartPre=-");
    QStringList command;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(prefix) && line.contains(QLatin1String("stty")))
            command = line.mid(prefix.size()).simplified().split(QLatin1Char(' '));
    QVERIFY2(command.size() > 3 && command.at(1) == QLatin1String("-F")
                 && command.at(2) == QLatin1String("${PELLUCAM_SERIAL_DEVICE}"),
             qPrintable(command.join(QLatin1Char(' '))));

    Cooked_Uart uart;
    command[2] = uart.pty.slave_path();
    QTemporaryDir output;
    Child_Process stty;
    Child_Process::Options options;
    options.program = command.takeFirst();
    options.arguments = command;
    options.output_file = output.filePath(QStringLiteral("stty.txt"));
    options.of_this_machine = true;
    QVERIFY(stty.start(options));
    QVERIFY(stty.wait_for_exit(wait_ms));
    QVERIFY2(stty.exited_normally() && stty.exit_code() == 0, qPrintable(file_text(options.output_file)));
    QVERIFY(uart.raw());
    termios by_unit{};
    tcgetattr(uart.slave, &by_unit);

    Com_Serial worker(uart.pty.slave_path());
    QSignalSpy opened(&worker, &Com_Serial::port_opened);
    QVERIFY(opened.wait(wait_ms));
    termios by_daemon{};
    tcgetattr(uart.slave, &by_daemon);
    QCOMPARE(QString::number(by_unit.c_iflag, 8), QString::number(by_daemon.c_iflag, 8));
    QCOMPARE(QString::number(by_unit.c_oflag, 8), QString::number(by_daemon.c_oflag, 8));
    QCOMPARE(QString::number(by_unit.c_cflag, 8), QString::number(by_daemon.c_cflag, 8));
    QCOMPARE(QString::number(by_unit.c_lflag, 8), QString::number(by_daemon.c_lflag, 8));
    QCOMPARE(cfgetispeed(&by_unit), speed_t(B460800));
}

QTEST_GUILESS_MAIN(Tst_Com_Serial)
#include "tst_com_serial.moc"
