#include "1_ground/counters.h"
#include "3_uart_link/com_serial.h"
#include "3_uart_link/frame_codec.h"
#include "cpu_use.h"
#include "fake_pc.h"
#include "log_capture.h"
#include "pseudo_terminal.h"

#include <QRandomGenerator>
#include <QSerialPort>
#include <QtTest>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int wait_ms = 3000;

QByteArray padded(const QByteArray &frame, int size = min_status_frame_size)
{
    return frame + QByteArray(qMax(0, size - frame.size()), '\0');
}

QByteArray float_bytes(float value)
{
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    return QByteArray(bytes, 4);
}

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

Message status_record(quint8 type)
{
    Message m;
    m.type = type;
    return m;
}

} // namespace

class Tst_Com_Serial : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { register_message_type(); }
    void opens_the_device_at_460800_baud();
    void takes_frames_by_the_threshold_data();
    void takes_frames_by_the_threshold();
    void status_frames_become_records_data();
    void status_frames_become_records();
    void over_temperature_flag_follows_frames_13_and_15();
    void over_temperature_episode_is_logged_at_its_start();
    void command_frames_data();
    void command_frames();
    void full_buffer_gives_way_to_the_newest_data();
    void full_buffer_gives_way_to_the_newest();
    void command_flood_stays_within_its_bound();
    void random_bytes_give_records_never_faults();
    void hung_up_line_is_closed_and_opened_again();
    void absent_device_is_opened_once_it_appears();
    void bytes_from_before_the_opening_are_dropped_never_echoed();
    void reopening_after_a_hang_up_drops_what_came_before();
    void lock_holds_whatever_name_reaches_the_device_data();
    void lock_holds_whatever_name_reaches_the_device();
    void unit_makes_the_device_raw_as_the_daemon_opens_it();
};

void Tst_Com_Serial::opens_the_device_at_460800_baud()
{
    Uart uart;
    QCOMPARE(uart.pty.speed(), speed_t(B460800));
}

void Tst_Com_Serial::takes_frames_by_the_threshold_data()
{
    QTest::addColumn<QList<int>>("deliveries");
    QTest::addColumn<QList<int>>("frame_sizes");
    QTest::newRow("20 then 1") << QList<int>{20, 1} << QList<int>{21};
    QTest::newRow("30 at once") << QList<int>{30} << QList<int>{30};
    QTest::newRow("10 three times") << QList<int>{10, 10, 10} << QList<int>{30};
    QTest::newRow("20 then silence") << QList<int>{20} << QList<int>{};
    QTest::newRow("21, then 20 waiting for more, then 5") << QList<int>{21, 20, 5} << QList<int>{21, 25};
}

void Tst_Com_Serial::takes_frames_by_the_threshold()
{
    QFETCH(QList<int>, deliveries);
    QFETCH(QList<int>, frame_sizes);
    Uart uart;
    QVERIFY(uart.pty.is_open());

    int sent = 0;
    for (int size : deliveries) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(char(6 + sent++));
        QVERIFY(uart.deliver(bytes));
    }
    // A frame is taken within the delivery that completes it, or not at all.
    QCoreApplication::processEvents();
    QList<int> taken;
    for (const QList<QVariant> &frame : uart.frames)
        taken.append(frame.first().toByteArray().size());
    QCOMPARE(taken, frame_sizes);
    QCOMPARE(uart.records.size(), frame_sizes.size());
}

void Tst_Com_Serial::status_frames_become_records_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Message>("record");

    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = 1.5f;
    temperatures.temp_tec2 = -2.25f;
    temperatures.temp_tec3 = 20;
    temperatures.temp_tec4 = 21.125f;
    temperatures.temp_mosfet = 45;
    temperatures.measured_voltage = 12.25f;
    QByteArray six("\x06");
    for (float value : {1.5f, -2.25f, 20.0f, 21.125f, 45.0f, 12.25f})
        six += float_bytes(value);
    QTest::newRow("6: six floats, 25 bytes") << six << temperatures;

    Message short_six = temperatures;
    short_six.measured_voltage = 0;
    QTest::newRow("6: 23 bytes, the voltage is not all there") << six.left(23) << short_six;
    QTest::newRow("6: 21 bytes, the voltage is not there") << six.left(21) << short_six;

    Message setpoint;
    setpoint.type = 9;
    setpoint.target_regulated_temperature = 1.5f;
    QTest::newRow("9: set-point") << padded(QByteArray::fromHex("090000c03f")) << setpoint;
    Message cooling;
    cooling.type = 10;
    cooling.cooling_on = true;
    QTest::newRow("10: any non-zero byte is on") << padded(QByteArray::fromHex("0a02")) << cooling;
    cooling.cooling_on = false;
    QTest::newRow("10: off") << padded(QByteArray::fromHex("0a00")) << cooling;
    Message duty;
    duty.type = 11;
    duty.duty_cycle = 200;
    QTest::newRow("11: duty cycle") << padded(QByteArray::fromHex("0bc8")) << duty;
    Message fan;
    fan.type = 12;
    fan.fan_on = true;
    QTest::newRow("12: fan") << padded(QByteArray::fromHex("0c01")) << fan;
    Message raw;
    raw.type = 14;
    raw.data = QByteArray("ABC");
    QTest::newRow("14: exactly three bytes") << padded(QByteArray::fromHex("0e414243ff")) << raw;
    Message unknown;
    unknown.type = 99;
    QTest::newRow("unknown type still goes to the PC") << padded(QByteArray::fromHex("63ffff")) << unknown;
}

void Tst_Com_Serial::status_frames_become_records()
{
    QFETCH(QByteArray, frame);
    QFETCH(Message, record);
    Uart uart;
    uart.pty.write(frame);
    QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), 1, wait_ms);
    QString difference;
    QVERIFY2(same_record(uart.last_record(), record, &difference), qPrintable(difference));
}

void Tst_Com_Serial::over_temperature_flag_follows_frames_13_and_15()
{
    Uart uart;
    QSignalSpy restored(&uart.worker, &Com_Serial::max_temperature_ok_restored);
    QVERIFY(uart.worker.max_temperature_ok.load());

    const struct
    {
        quint8 type;
        bool flag_after;
    } steps[] = {{13, false}, {6, false}, {13, false}, {15, true}, {6, true}};
    for (const auto &step : steps) {
        const int before = uart.records.size();
        uart.pty.write(padded(QByteArray(1, char(step.type))));
        QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), before + 1, wait_ms);
        QCOMPARE(uart.last_record().type, step.type);
        QCOMPARE(uart.worker.max_temperature_ok.load(), step.flag_after);
    }
    QCOMPARE(restored.size(), 1);
}

// Frames 13 and 15 repeat while they hold: one line per episode, with the
// temperatures reported last, and one end with its length.
void Tst_Com_Serial::over_temperature_episode_is_logged_at_its_start()
{
    Log_Capture log;
    Uart uart;
    QSignalSpy ended(&uart.worker, &Com_Serial::over_temperature_ended);
    Message temperatures;
    temperatures.type = 6;
    temperatures.temp_tec1 = 71.5f;
    temperatures.temp_tec2 = 70;
    temperatures.temp_tec3 = 69.25f;
    temperatures.temp_tec4 = 68;
    temperatures.temp_mosfet = 80.5f;
    const QByteArray frames[] = {status_frame(temperatures), status_frame(status_record(13)),
                                 status_frame(status_record(13)), status_frame(status_record(15)),
                                 status_frame(status_record(15))};
    for (const QByteArray &frame : frames) {
        const int before = uart.records.size();
        QVERIFY(uart.deliver(frame));
        QTRY_COMPARE_WITH_TIMEOUT(uart.records.size(), before + 1, wait_ms);
    }
    QCOMPARE(lines_containing(log, QStringLiteral("teplota prekrocena")), 1);
    QVERIFY(log.contains(
        QStringLiteral("teplota prekrocena, uC hlasi prehrati; posledni teploty TEC 71.5 70 69.25 68 MOSFET 80.5")));
    QCOMPARE(ended.size(), 1);
    QVERIFY(ended.first().first().toLongLong() >= 0);
}

void Tst_Com_Serial::command_frames_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("description");

    Message setpoint;
    setpoint.type = 3;
    setpoint.target_regulated_temperature = 1.5f;
    QTest::newRow("3: set-point") << setpoint << QByteArray::fromHex("030000c03f3030303030") << QStringLiteral("typ 3 teplota 1.5");
    Message cooling;
    cooling.type = 4;
    cooling.cooling_on = true;
    QTest::newRow("4: cooling on") << cooling << QByteArray::fromHex("04013030303030303030") << QStringLiteral("typ 4 chlazeni zap");
    Message duty;
    duty.type = 5;
    duty.duty_cycle = 200;
    QTest::newRow("5: duty cycle") << duty << QByteArray::fromHex("05c83030303030303030") << QStringLiteral("typ 5 strida 200");
    Message fan;
    fan.type = 7;
    QTest::newRow("7: fan off") << fan << QByteArray::fromHex("07003030303030303030") << QStringLiteral("typ 7 ventilator vyp");
    Message raw;
    raw.type = 8;
    raw.data = QByteArray("\x01\x02\x03\x04", 4);
    QTest::newRow("8: first three bytes") << raw << QByteArray::fromHex("08010203303030303030") << QStringLiteral("typ 8 bajty 0x01 0x02 0x03");
    raw.data = QByteArray("");
    QTest::newRow("8: empty payload sends zeros") << raw << QByteArray::fromHex("08000000303030303030") << QStringLiteral("typ 8 bajty 0x00 0x00 0x00");
    Message status;
    status.type = 6;
    status.temp_tec1 = 5;
    QTest::newRow("6 is no command") << status << QByteArray::fromHex("06303030303030303030") << QStringLiteral("typ 6 bez obsahu");
}

void Tst_Com_Serial::command_frames()
{
    QFETCH(Message, record);
    QFETCH(QByteArray, frame);
    QFETCH(QString, description);
    Log_Capture log;
    Uart uart;
    uart.worker.send_message_to_uC(record);
    QCOMPARE(uart.pty.read(command_frame_size + 1, 300).toHex(), frame.toHex());
    QCOMPARE(log.contains(QStringLiteral("nic odeslano")), record.type == 6);
    QCOMPARE(lines_containing(log, QStringLiteral("prikaz pro uC: ") + description), 1);
}

// Commands pushed into a buffer of three, each named by its type and its
// place in the sequence: what gave way, and what waits afterwards.
void Tst_Com_Serial::full_buffer_gives_way_to_the_newest_data()
{
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("gave_way");
    QTest::addColumn<QString>("waiting");
    QTest::newRow("within the bound") << QList<int>{3, 4, 3} << QList<int>{} << "3a 4b 3c";
    QTest::newRow("a newer set-point replaces the oldest set-point")
        << QList<int>{3, 4, 3, 3} << QList<int>{3} << "4b 3c 3d";
    QTest::newRow("the oldest gives way to a type not waiting") << QList<int>{3, 4, 5, 7} << QList<int>{3}
                                                                << "4b 5c 7d";
    QTest::newRow("the set-point is kept behind a run of switches")
        << QList<int>{3, 4, 4, 4, 4} << QList<int>{4, 4} << "3a 4d 4e";
}

void Tst_Com_Serial::full_buffer_gives_way_to_the_newest()
{
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, gave_way);
    QFETCH(QString, waiting);
    Command_Buffer buffer(3);
    QList<int> gone;
    for (int i = 0; i < types.size(); ++i) {
        const Command_Buffer::Pushed pushed = buffer.push(types[i], QByteArray::number(types[i]) + char('a' + i));
        QCOMPARE(pushed.was_empty, i == 0);
        if (pushed.gave_way >= 0)
            gone.append(pushed.gave_way);
    }
    QCOMPARE(gone, gave_way);
    QStringList left;
    for (QByteArray frame; buffer.take(&frame);)
        left.append(QString::fromLatin1(frame));
    QCOMPARE(left.join(QLatin1Char(' ')), waiting);
}

// A PC far faster than the line, and a microcontroller that reads nothing:
// the commands that wait stay within their bound, the drops are counted and
// said, status frames still go through, and the newest set-point is the one
// that gets out last.
void Tst_Com_Serial::command_flood_stays_within_its_bound()
{
    Log_Capture log;
    Uart uart;
    constexpr int flood = 50000;
    const quint64 dropped_before = quint64(reading(Counter::dropped_commands_full));
    Message setpoint;
    setpoint.type = 3;
    for (int i = 0; i < flood; ++i) {
        setpoint.target_regulated_temperature = float(i);
        uart.worker.send_message_to_uC(setpoint);
    }
    QCOMPARE(quint64(reading(Counter::dropped_commands_full)) - dropped_before, quint64(flood - int(max_waiting_commands)));
    QVERIFY(log.contains(QStringLiteral("fronta prikazu pro uC plna, prikaz zahozen: typ 3")));

    QVERIFY(uart.deliver(padded(QByteArray::fromHex("0d"))));
    QTRY_COMPARE_WITH_TIMEOUT(int(uart.last_record().type), 13, wait_ms);

    int frames = 0;
    QByteArray last;
    for (QByteArray frame; !(frame = uart.pty.read(command_frame_size, 1000)).isEmpty(); ++frames)
        last = frame;
    QCOMPARE(frames, int(max_waiting_commands));
    setpoint.target_regulated_temperature = float(flood - 1);
    QCOMPARE(last.toHex(), command_frame(setpoint).toHex());
}

// Nothing the microcontroller sends may read outside a frame; the sanitizer
// build is the judge of that.
void Tst_Com_Serial::random_bytes_give_records_never_faults()
{
    QRandomGenerator random(20261221);
    Log_Capture quiet;
    for (int i = 0; i < 20000; ++i) {
        QByteArray frame(int(random.bounded(40)), Qt::Uninitialized);
        for (char &byte : frame)
            byte = char(random.bounded(256));
        const Message record = parse_status_frame(frame);
        QCOMPARE(record.type, quint8(frame.isEmpty() ? 0 : frame.at(0)));
    }

    Uart uart;
    int delivered = 0;
    for (int i = 0; i < 30; ++i) {
        QByteArray bytes(int(random.bounded(1, 64)), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        QVERIFY(uart.deliver(bytes));
        delivered += bytes.size();
    }
    QCoreApplication::processEvents();
    int framed_bytes = 0;
    for (const QList<QVariant> &frame : uart.frames)
        framed_bytes += frame.first().toByteArray().size();
    QVERIFY(delivered - framed_bytes < min_status_frame_size);
    QCOMPARE(uart.records.size(), uart.frames.size());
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
    uart.pty->write(status_frame(status_record(13)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
    QVERIFY(!worker.max_temperature_ok.load());

    uart.unplug();
    const double cpu_share = cpu_share_while_waiting(2500);
    QVERIFY2(cpu_share < 0.05, qPrintable(QStringLiteral("CPU share after the hang-up: %1").arg(cpu_share)));
    QCOMPARE(lines_containing(log, QStringLiteral("seriovy port ztracen ") + uart.path + QStringLiteral(": hang-up")), 1);

    uart.plug_in();
    QVERIFY(opened.wait(wait_ms));
    QVERIFY(log.contains(QStringLiteral("seriovy port znovu otevren ") + uart.path));
    QVERIFY(!worker.max_temperature_ok.load());
    uart.pty->write(status_frame(status_record(15)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 2, wait_ms);
    QVERIFY(worker.max_temperature_ok.load());
    Message command;
    command.type = 4;
    command.cooling_on = true;
    worker.send_message_to_uC(command);
    QCOMPARE(uart.pty->read(command_frame_size, wait_ms).toHex(), command_frame(command).toHex());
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
    QTest::qWait(2500);
    QCOMPARE(lines_containing(log, QStringLiteral("nejde otevrit seriovy port ") + uart.path + QStringLiteral(": ")), 1);
    Message command;
    command.type = 5;
    command.duty_cycle = 77;
    worker.send_message_to_uC(command);
    QVERIFY(log.contains(QStringLiteral("seriovy port neni otevren, prikaz zahozen: typ 5")));

    uart.plug_in();
    QVERIFY(opened.wait(wait_ms));
    QVERIFY(uart.pty->read(command_frame_size, 300).isEmpty());
    uart.pty->write(status_frame(status_record(6)));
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

    const QByteArray held = status_frame(status_record(13)) + status_frame(status_record(9)).left(10);
    uart.pty.write(held);
    QTRY_VERIFY_WITH_TIMEOUT(uart.pty.drained(), wait_ms);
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
    QCOMPARE(uart.pty.read(1, 300).toHex(), QByteArray());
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
    const QByteArray held = status_frame(status_record(13)) + QByteArray(7, char(238));
    uart.pty->write(held);
    QVERIFY(opened.wait(wait_ms));
    uart.pty->write(status_frame(status_record(6)));
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), 1, wait_ms);
    QCOMPARE(int(records.first().first().value<Message>().type), 6);
    QVERIFY(worker.max_temperature_ok.load());
    QVERIFY(log.contains(QStringLiteral("zahozeno pri otevreni serioveho portu: %1 B prijatych").arg(held.size())));
    QCOMPARE(uart.pty->read(1, 300).toHex(), QByteArray());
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
    QProcess stty;
    stty.start(command.takeFirst(), command);
    QVERIFY(stty.waitForFinished(wait_ms));
    QVERIFY2(stty.exitStatus() == QProcess::NormalExit && stty.exitCode() == 0, stty.readAllStandardError().constData());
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
