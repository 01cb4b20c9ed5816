// The UART's frames as plain bytes: a status frame from the microcontroller
// becomes the record for the PC, a record from the PC becomes its ten-byte
// command frame, and the microcontroller's side of the same formats (the
// simulator's) matches them.

#include "3_uart_link/frame_codec.h"
#include "fake_pc.h"
#include "log_capture.h"
#include "record_of_type.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

namespace {

// The threshold a frame is taken at: a status frame is at least this long.
constexpr int threshold_bytes = 21;

// Fills with zero bytes up to the size asked for: the two bytes 0b c8 get 19 more to reach 21. A
// frame already that long comes back unchanged, never cut.
QByteArray padded(const QByteArray &frame, int size = threshold_bytes)
{
    return frame + QByteArray(qMax(0, size - frame.size()), '\0');
}

// Copies the float in the host's own byte order. On a little-endian machine 1.5f gives 00 00 c0
// 3f, the order in which the hex frames below are written.
QByteArray float_bytes(float value)
{
    char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    // The length is given because a float's bytes may be zero, and a plain C string would end at
    // the first of them.
    return QByteArray(bytes, 4);
}

// The record that temperature_frame() spells as bytes: the two must keep the same six values in
// the same order. Each value has an exact binary form, so rounding plays no part in a comparison.
Message temperatures()
{
    Message m = record_of_type(6);
    m.temp_tec1 = 1.5f;
    m.temp_tec2 = -2.25f;
    m.temp_tec3 = 20;
    m.temp_tec4 = 21.125f;
    m.temp_mosfet = 45;
    m.measured_voltage = 12.25f;
    return m;
}

QByteArray temperature_frame()
{
    // One type byte, then six floats of four bytes: 1 + 6 * 4 = 25 bytes, already past the
    // threshold and so never padded.
    QByteArray frame("\x06");
    for (float value : {1.5f, -2.25f, 20.0f, 21.125f, 45.0f, 12.25f})
        frame += float_bytes(value);
    return frame;
}

} // namespace

// QtTest calls each function ending in _data first, then runs its partner once for every row.
// QFETCH finds a column by its name and type, so a change to a column must be made in both.
class Tst_Frame_Codec : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this once before the other slots, ahead of the tables whose columns hold Message
    // values.
    void initTestCase() { register_message_type(); }
    void status_frames_data();
    void status_frames();
    void whole_temperatures_in_a_frame_data();
    void whole_temperatures_in_a_frame();
    void command_frames_data();
    void command_frames();
    void microcontroller_side_data();
    void microcontroller_side();
    void random_bytes_never_read_outside_the_frame();
};

// Each row holds the bytes received, the record expected and the one line expected in the log,
// empty for none. Expected records start from record_of_type() and set only the fields that the
// frame carries.
void Tst_Frame_Codec::status_frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<Message>("record");
    QTest::addColumn<QString>("warning");

    const QByteArray six = temperature_frame();
    QTest::newRow("6: six floats, 25 bytes") << six << temperatures() << QString();
    // A float that is not all there is expected as 0, not built from the bytes that came. In 24
    // bytes, 1 + 5 * 4 = 21 are used by the type and five floats, and the three left are too few
    // for the voltage.
    Message short_six = temperatures();
    short_six.measured_voltage = 0;
    QTest::newRow("6 cut off: 24 bytes, the voltage is not all there") << six.left(24) << short_six << QString();
    QTest::newRow("6 at the threshold: 21 bytes, the voltage is not there") << six.left(21) << short_six << QString();
    // At 20 bytes the fifth float lacks its last byte too, so the MOSFET temperature joins the
    // voltage at 0. The rows above keep their own copies of the record and do not change.
    short_six.temp_mosfet = 0;
    QTest::newRow("6 cut off shorter than any frame: 20 bytes") << six.left(20) << short_six << QString();
    QTest::newRow("6 with a second frame's bytes behind it") << six + six << temperatures() << QString();

    Message setpoint = record_of_type(9);
    setpoint.target_regulated_temperature = 1.5f;
    QTest::newRow("9: set-point 1.5") << padded(QByteArray::fromHex("090000c03f")) << setpoint << QString();
    QTest::newRow("9 with garbage behind the payload") << padded(QByteArray::fromHex("090000c03fffffffff"), 30)
                                                       << setpoint << QString();
    Message cooling = record_of_type(10);
    cooling.cooling_on = true;
    QTest::newRow("10: any non-zero byte is on") << padded(QByteArray::fromHex("0a02")) << cooling << QString();
    cooling.cooling_on = false;
    QTest::newRow("10: off") << padded(QByteArray::fromHex("0a00")) << cooling << QString();
    Message duty = record_of_type(11);
    duty.duty_cycle = 200;
    QTest::newRow("11: duty cycle") << padded(QByteArray::fromHex("0bc8")) << duty << QString();
    Message fan = record_of_type(12);
    fan.fan_on = true;
    QTest::newRow("12: fan") << padded(QByteArray::fromHex("0c01")) << fan << QString();
    // The ff bytes behind the type must leave no trace in the record: this type has no payload to
    // read.
    QTest::newRow("13: over-temperature, a record with nothing else")
        << padded(QByteArray::fromHex("0dffffff")) << record_of_type(13) << QString();
    Message raw = record_of_type(14);
    raw.data = QByteArray("ABC");
    // The ff behind 41 42 43 shows that the payload ends after three bytes, whatever follows it.
    QTest::newRow("14: exactly three bytes") << padded(QByteArray::fromHex("0e414243ff")) << raw << QString();
    QTest::newRow("15: temperature back within its maximum")
        << padded(QByteArray::fromHex("0f01")) << record_of_type(15) << QString();
    // 0x63 is 99. The record carries the type alone, and the log line is the only sign that the
    // payload was not understood.
    QTest::newRow("an unknown type still goes to the PC") << padded(QByteArray::fromHex("63ffff")) << record_of_type(99)
                                                          << QStringLiteral("nic prijato: typ 99");
    QTest::newRow("a command's type is no status") << padded(QByteArray::fromHex("03000040")) << record_of_type(3)
                                                   << QStringLiteral("nic prijato: typ 3");
    QTest::newRow("nothing at all: type 0") << QByteArray() << record_of_type(0) << QStringLiteral("nic prijato: typ 0");
}

void Tst_Frame_Codec::status_frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(Message, record);
    QFETCH(QString, warning);
    Log_Capture log;
    QString difference;
    QVERIFY2(same_record(parse_status_frame(frame), record, &difference), qPrintable(difference));
    // The whole list of lines is compared, so an extra warning fails the row just as a missing one
    // does. The capture has to exist before the frame is parsed.
    QCOMPARE(log.lines(), warning.isEmpty() ? QStringList() : QStringList{warning});
}

// A frame taken at the threshold may lack the temperature frame's last floats.
void Tst_Frame_Codec::whole_temperatures_in_a_frame_data()
{
    // The count expected is the whole groups of four bytes after the type byte, at most six: 6
    // bytes give 5 / 4 = 1, while 50 bytes would give 12 and stop at 6.
    QTest::addColumn<int>("frame_size");
    QTest::addColumn<int>("floats");
    QTest::newRow("no frame") << 0 << 0;
    QTest::newRow("the type alone") << 1 << 0;
    QTest::newRow("one float and a byte") << 6 << 1;
    QTest::newRow("the threshold: five") << 21 << 5;
    QTest::newRow("a byte short of six") << 24 << 5;
    QTest::newRow("the whole frame") << 25 << 6;
    QTest::newRow("two frames merged: still six") << 50 << 6;
}

void Tst_Frame_Codec::whole_temperatures_in_a_frame()
{
    QFETCH(int, frame_size);
    QFETCH(int, floats);
    QCOMPARE(temperature_frame_floats_in(frame_size), floats);
}

// A command frame is ten bytes: the type, its payload, then 0x30 in every place the payload does
// not use. For the set-point that is 1 + 4 + 5 bytes.
void Tst_Frame_Codec::command_frames_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("without_payload");

    Message setpoint = record_of_type(3);
    setpoint.target_regulated_temperature = 1.5f;
    QTest::newRow("3: set-point") << setpoint << QByteArray::fromHex("030000c03f3030303030")
                                  << QStringLiteral("typ 3 teplota 1.5") << false;
    setpoint.target_regulated_temperature = -12.25f;
    QTest::newRow("3: a set-point below zero") << setpoint << QByteArray::fromHex("03000044c13030303030")
                                               << QStringLiteral("typ 3 teplota -12.25") << false;
    Message cooling = record_of_type(4);
    cooling.cooling_on = true;
    QTest::newRow("4: cooling on") << cooling << QByteArray::fromHex("04013030303030303030")
                                   << QStringLiteral("typ 4 chlazeni zap") << false;
    Message duty = record_of_type(5);
    duty.duty_cycle = 200;
    QTest::newRow("5: duty cycle") << duty << QByteArray::fromHex("05c83030303030303030")
                                   << QStringLiteral("typ 5 strida 200") << false;
    // Off is sent as a payload byte of 00, which differs from the 0x30 of a place not used.
    QTest::newRow("7: fan off") << record_of_type(7) << QByteArray::fromHex("07003030303030303030")
                                << QStringLiteral("typ 7 ventilator vyp") << false;
    Message raw = record_of_type(8);
    // Four bytes are given so that the fourth can be seen to stay out: 04 appears neither in the
    // frame nor in the description.
    raw.data = QByteArray("\x01\x02\x03\x04", 4);
    QTest::newRow("8: the first three bytes") << raw << QByteArray::fromHex("08010203303030303030")
                                              << QStringLiteral("typ 8 bajty 0x01 0x02 0x03") << false;
    raw.data = QByteArray("\xff", 1);
    // Payload bytes that are lacking go as 00, not as the 0x30 filler, so the three places always
    // belong to the payload.
    QTest::newRow("8: a byte the payload lacks goes as 0") << raw << QByteArray::fromHex("08ff0000303030303030")
                                                           << QStringLiteral("typ 8 bajty 0xff 0x00 0x00") << false;
    raw.data = QByteArray("");
    QTest::newRow("8: an empty payload sends zeros") << raw << QByteArray::fromHex("08000000303030303030")
                                                     << QStringLiteral("typ 8 bajty 0x00 0x00 0x00") << false;
    // The record is full of temperatures, yet none reaches the line: a type that is no command
    // goes out as its type byte and nine fillers.
    Message status = temperatures();
    QTest::newRow("6 is no command") << status << QByteArray::fromHex("06303030303030303030")
                                     << QStringLiteral("typ 6 bez obsahu") << true;
    QTest::newRow("255, no type at all") << record_of_type(255) << QByteArray::fromHex("ff303030303030303030")
                                         << QStringLiteral("typ 255 bez obsahu") << true;
}

// The frame, the warning for a type without a payload, and the log's words
// for the frame as it goes out.
void Tst_Frame_Codec::command_frames()
{
    QFETCH(Message, record);
    QFETCH(QByteArray, frame);
    QFETCH(QString, description);
    QFETCH(bool, without_payload);
    Log_Capture log;
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(command_frame(record).toHex(), frame.toHex());
    QCOMPARE(log.lines(), without_payload ? QStringList{QStringLiteral("nic odeslano: typ %1").arg(record.type)}
                                          : QStringList());
    // The description comes from the frame parsed back, not from the record, so it also checks
    // parse_command_frame(). The log was compared before this, so only what command_frame() wrote
    // there counts.
    QCOMPARE(describe_command(parse_command_frame(frame)), description);
}

void Tst_Frame_Codec::microcontroller_side_data()
{
    QTest::addColumn<Message>("status");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("6: the whole temperature frame") << temperatures() << temperature_frame();
    Message setpoint = record_of_type(9);
    setpoint.target_regulated_temperature = 1.5f;
    // The float ends at byte 5 and zeros fill the other 16, unlike a command frame, which is
    // filled with 0x30.
    QTest::newRow("9: filled to the threshold") << setpoint << padded(QByteArray::fromHex("090000c03f"));
    Message raw = record_of_type(14);
    raw.data = QByteArray("ABC");
    QTest::newRow("14: three bytes") << raw << padded(QByteArray::fromHex("0e414243"));
    QTest::newRow("13: the type alone") << record_of_type(13) << padded(QByteArray::fromHex("0d"));
}

// The simulator's status frames are what the daemon parses. (What it reads
// of a command frame is what the log's description above shows.)
void Tst_Frame_Codec::microcontroller_side()
{
    QFETCH(Message, status);
    QFETCH(QByteArray, frame);
    QCOMPARE(status_frame(status).toHex(), frame.toHex());
    QString difference;
    // The frame has just been found equal to what status_frame() makes, so this closes the round
    // trip from record to bytes and back.
    QVERIFY2(same_record(parse_status_frame(frame), status, &difference), qPrintable(difference));
}

// Nothing the microcontroller sends may read outside a frame; the sanitizer
// build is the judge of that.
void Tst_Frame_Codec::random_bytes_never_read_outside_the_frame()
{
    // A fixed seed gives the same frames on every run, so a failure can be repeated.
    QRandomGenerator random(20261221);
    Log_Capture quiet;
    for (int i = 0; i < 20000; ++i) {
        // Sizes run from 0 to 39: empty, short of the threshold, and longer than the 25 bytes of a
        // temperature frame. The loop below sets every byte before the frame is parsed.
        QByteArray frame(int(random.bounded(40)), Qt::Uninitialized);
        for (char &byte : frame)
            byte = char(random.bounded(256));
        const Message record = parse_status_frame(frame);
        // An empty frame has no first byte to look at and must give type 0. The cast brings a char
        // that may be negative back to 0 to 255.
        QCOMPARE(record.type, quint8(frame.isEmpty() ? 0 : frame.at(0)));
    }
}

// Runs on a QCoreApplication, with no display needed. The moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(Tst_Frame_Codec)
#include "tst_frame_codec.moc"
