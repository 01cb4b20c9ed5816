/*
 * Checks the record's wire format and its log line. Message values are encoded with struct_toarray
 * and compared with bytes written out by hand, or decoded again and compared field by field
 * through same_record. Input that is cut short, too long or out of a float's range goes through
 * the two decoders, the lenient struct_fromarray and decode_complete_record, which reports whether
 * the record was whole. The length prefix and the printed line have tables of their own. Several
 * tests share the record from every_field_set, so its values are tied to the expected bytes and
 * text further down.
 */
#include "2_record/message.h"
#include "fake_pc.h"
#include "log_capture.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>


namespace {

// The values are chosen so that a dropped, swapped or wrongly signed field shows up in the bytes.
// A change here also needs new hex in whole_record_bytes and new text in dump_line_data.
Message every_field_set()
{
    Message m;
    m.temp_tec1 = 1.5f;
    m.temp_tec2 = -2.25f;
    m.temp_tec3 = 0.0001f;
    // More digits than the log line prints: it appears there as 21.1235, while the wire carries
    // the float's full value widened to a double.
    m.temp_tec4 = 21.123456f;
    m.temp_mosfet = 40;
    m.measured_voltage = 12.5f;
    m.target_regulated_temperature = -10;
    m.cooling_on = true;
    m.duty_cycle = 200;
    m.uc_connected = true;
    m.fan_on = true;
    m.type = 6;
    m.analog_gain = 8;
    m.digital_gain = 3;
    m.saturation = -5;
    m.contrast = -100;
    // Above the largest signed 32-bit number, so a signed conversion on the way would turn it
    // negative. Its bytes are ee6b2800.
    m.exposure_time = 4000000000u;
    m.mode = 9;
    m.black_balance = 384;
    m.white_balance = 65535;
    // The two flips differ, so exchanging them would show.
    m.vflip = true;
    m.hflip = false;
    m.data = QByteArray("ABCDE");
    return m;
}

} // namespace

class Tst_Message : public QObject
{
    Q_OBJECT
private slots:
    void encoding_data();
    void encoding();
    void whole_record_bytes();
    void round_trip_data();
    void round_trip();
    void null_and_empty_payloads_stay_distinct();
    void short_input_decodes_leniently();
    void doubles_beyond_float_narrow_as_ieee_data();
    void doubles_beyond_float_narrow_as_ieee();
    void completeness_data();
    void completeness();
    void length_prefix_data();
    void length_prefix();
    void dump_line_data();
    void dump_line();
};

void Tst_Message::encoding_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");

    // Seven doubles take bytes 0 to 55, and the small fields bytes 56 to 75. The payload's length
    // stands at 76, which makes 80 bytes without a payload. A null payload is marked by the length
    // ffffffff, an empty one by 0.
    QTest::newRow("default record, null payload") << Message() << 80 << 76 << QByteArray::fromHex("ffffffff");
    Message empty;
    empty.data = QByteArray("");
    QTest::newRow("empty payload") << empty << 80 << 76 << QByteArray::fromHex("00000000");
    Message three;
    three.data = QByteArray::fromHex("414243");
    QTest::newRow("3-byte payload") << three << 83 << 76 << QByteArray::fromHex("00000003414243");
    Message setpoint;
    setpoint.target_regulated_temperature = 1.5f;
    // The field is a float but travels as an 8-byte double. Six doubles stand before it, hence
    // offset 48.
    QTest::newRow("set-point 1.5 as binary64") << setpoint << 80 << 48 << QByteArray::fromHex("3ff8000000000000");
    Message exposure;
    exposure.exposure_time = 500;
    QTest::newRow("exposure 500") << exposure << 80 << 65 << QByteArray::fromHex("000001f4");
    Message white;
    white.white_balance = 384;
    // White balance goes out before black balance, at 70 and 72.
    QTest::newRow("white balance 384") << white << 80 << 70 << QByteArray::fromHex("0180");
    Message saturation;
    saturation.saturation = -1;
    QTest::newRow("saturation -1") << saturation << 80 << 63 << QByteArray::fromHex("ff");
    Message fan;
    fan.fan_on = true;
    // Two bytes are compared from offset 56: cooling stays 00 and the fan after it is 01, so an
    // exchange of the two fails.
    QTest::newRow("fan right after cooling") << fan << 80 << 56 << QByteArray::fromHex("0001");
}

void Tst_Message::encoding()
{
    QFETCH(Message, record);
    QFETCH(int, size);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);

    const QByteArray encoded = struct_toarray(record);
    QCOMPARE(encoded.size(), size);
    // Only as many bytes as the row gives are compared; hex makes a mismatch readable in the
    // test's output.
    QCOMPARE(encoded.mid(offset, bytes.size()).toHex(), bytes.toHex());
}

// Every field in wire order, written out by hand from the format.
void Tst_Message::whole_record_bytes()
{
    // Read in groups: four sensor temperatures; the MOSFET temperature, voltage and set-point; the
    // small fields, where fb is -5 and 9c is -100; then the length 5 and "ABCDE". Together they
    // are 85 bytes.
    const QByteArray expected = QByteArray::fromHex(
        "3ff8000000000000" "c002000000000000" "3f1a36e2e0000000" "40351f9ac0000000"
        "4044000000000000" "4029000000000000" "c024000000000000"
        "01" "01" "c8" "01" "06" "08" "03" "fb" "9c" "ee6b2800" "09" "ffff" "0180" "01" "00"
        "00000005" "4142434445");
    QCOMPARE(struct_toarray(every_field_set()).toHex(), expected.toHex());
}

void Tst_Message::round_trip_data()
{
    QTest::addColumn<Message>("record");
    QTest::newRow("default") << Message();
    QTest::newRow("every field set") << every_field_set();
    Message nan = every_field_set();
    // NaN is not equal to itself, so this row passes only when same_record does not rely on plain
    // == for floats.
    nan.temp_tec2 = std::numeric_limits<float>::quiet_NaN();
    nan.measured_voltage = -std::numeric_limits<float>::infinity();
    QTest::newRow("NaN and infinity") << nan;
    Message big;
    big.type = 2;
    big.data = QByteArray(3 * 1024 * 1024, 'x');
    QTest::newRow("picture-sized payload") << big;
}

void Tst_Message::round_trip()
{
    QFETCH(Message, record);
    QString difference;
    QVERIFY2(same_record(struct_fromarray(struct_toarray(record)), record, &difference),
             qPrintable(difference));
}

void Tst_Message::null_and_empty_payloads_stay_distinct()
{
    Message empty;
    empty.data = QByteArray("");
    const Message from_null = struct_fromarray(struct_toarray(Message()));
    const Message from_empty = struct_fromarray(struct_toarray(empty));
    // isEmpty() is true for a null array as well, so only isNull() tells the two kinds apart.
    QVERIFY(from_null.data.isNull());
    QVERIFY(from_empty.data.isEmpty());
    QVERIFY(!from_empty.data.isNull());
    QCOMPARE(struct_toarray(from_empty).mid(76, 4).toHex(), QByteArray("00000000"));
}

void Tst_Message::short_input_decodes_leniently()
{
    Message from_nothing = struct_fromarray(QByteArray());
    QVERIFY(from_nothing.data.isEmpty());
    // Which kind of empty payload comes out of no input is left open: it is set to null here so
    // that the comparison is about the other fields.
    from_nothing.data = QByteArray();
    QString difference;
    QVERIFY2(same_record(from_nothing, Message(), &difference), qPrintable(difference));

    // The fields that are there come through; the announced payload that is not, does not.
    const QByteArray encoded = struct_toarray(every_field_set());
    // 83 of 85 bytes are left: the length still says 5 but 3 payload bytes follow. The payload
    // comes out empty, not as those 3 bytes.
    const Message cut = struct_fromarray(encoded.left(encoded.size() - 2));
    QCOMPARE(cut.exposure_time, 4000000000u);
    QCOMPARE(cut.type, quint8(6));
    QVERIFY(cut.data.isEmpty());
}

void Tst_Message::doubles_beyond_float_narrow_as_ieee_data()
{
    const double largest = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    QTest::addColumn<double>("wire");
    QTest::addColumn<float>("decoded");
    QTest::newRow("1e300") << 1e300 << infinity;
    QTest::newRow("-1e300") << -1e300 << -infinity;
    QTest::newRow("the largest float") << largest << std::numeric_limits<float>::max();
    // Floats just below this limit lie 2^104 apart. Adding 2^102 is a quarter of a step and rounds
    // back to the largest float; 2^103 is an exact half, and the tie goes to the even side, which
    // is infinity.
    QTest::newRow("just above it, rounds down") << largest + 0x1p102 << std::numeric_limits<float>::max();
    QTest::newRow("half a step above it, rounds up") << -(largest + 0x1p103) << -infinity;
    QTest::newRow("below the smallest float") << 1e-300 << 0.0f;
}

// C++ leaves this narrowing undefined; the sanitizer pass checks that it never happens.
void Tst_Message::doubles_beyond_float_narrow_as_ieee()
{
    QFETCH(double, wire);
    QFETCH(float, decoded);
    // A value beyond a float's range cannot be put into a Message, so the double's bytes are
    // spliced into an encoded default record. Eight bytes replace eight, so the later fields keep
    // their offsets.
    QByteArray encoded = struct_toarray(Message());
    const int setpoint_offset = 48;
    quint64 bits;
    std::memcpy(&bits, &wire, sizeof bits);
    uchar big_endian[sizeof bits];
    qToBigEndian(bits, big_endian);
    encoded.replace(setpoint_offset, int(sizeof bits), reinterpret_cast<const char *>(big_endian), int(sizeof bits));
    const float narrowed = struct_fromarray(encoded).target_regulated_temperature;
    // Comparing the bytes also tells 0.0 from -0.0 and involves no tolerance, unlike QCOMPARE on
    // floats.
    QCOMPARE(std::memcmp(&narrowed, &decoded, sizeof narrowed), 0);
}

void Tst_Message::completeness_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<bool>("complete");
    const QByteArray whole = struct_toarray(every_field_set());
    QTest::newRow("whole record") << whole << true;
    QTest::newRow("null payload") << struct_toarray(Message()) << true;
    // Extra bytes do not make a record incomplete; the check is that nothing is missing.
    QTest::newRow("bytes after the record") << whole + "zz" << true;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("60 bytes of fields") << whole.left(60) << false;
    // The cut falls inside the length field, which takes bytes 76 to 79, so two of its four bytes
    // are there.
    QTest::newRow("no length field") << whole.left(78) << false;
    QTest::newRow("payload cut short") << whole.left(whole.size() - 1) << false;
}

void Tst_Message::completeness()
{
    QFETCH(QByteArray, encoded);
    QFETCH(bool, complete);
    Message decoded;
    QCOMPARE(decode_complete_record(encoded, &decoded), complete);
}

void Tst_Message::length_prefix_data()
{
    QTest::addColumn<quint32>("count");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("zero") << 0u << QByteArray::fromHex("00000000");
    QTest::newRow("default record") << 80u << QByteArray::fromHex("00000050");
    QTest::newRow("every byte counts") << 0x01020304u << QByteArray::fromHex("01020304");
    // Read as a signed number these bytes would be -2147483647.
    QTest::newRow("top bit set is not negative") << 0x80000001u << QByteArray::fromHex("80000001");
    QTest::newRow("largest") << 0xffffffffu << QByteArray::fromHex("ffffffff");
}

void Tst_Message::length_prefix()
{
    QFETCH(quint32, count);
    QFETCH(QByteArray, bytes);
    QCOMPARE(size_tobytes(count).toHex(), bytes.toHex());
    QCOMPARE(size_frombytes(bytes), count);
}

void Tst_Message::dump_line_data()
{
    QTest::addColumn<Message>("record");
    QTest::addColumn<QString>("line");
    QTest::newRow("default record")
        << Message()
        << QStringLiteral("temperatures:  0 0 0 0 0 measured voltage: 0  type of message:  0"
                          "  uC connected:  false  target regulated temperature:  0  cooling on:  false"
                          "  fan on:  false  duty cycle:  0  analog gain:  0  digital gain:  0"
                          "  white gain:  0  black gain:  0  contrast:  0 saturation:  0"
                          "  vflip:  false  hflip:  false  exposure time:  0  mode:  0  data:  0");
    // The 8-bit fields have to print as numbers, not as characters. The balances appear under the
    // word "gain", floats with six significant digits, and the payload as its size, 5.
    QTest::newRow("signed, 8-bit and float values")
        << every_field_set()
        << QStringLiteral("temperatures:  1.5 -2.25 0.0001 21.1235 40 measured voltage: 12.5"
                          "  type of message:  6  uC connected:  true  target regulated temperature:  -10"
                          "  cooling on:  true  fan on:  true  duty cycle:  200  analog gain:  8"
                          "  digital gain:  3  white gain:  65535  black gain:  384  contrast:  -100"
                          " saturation:  -5  vflip:  true  hflip:  false  exposure time:  4000000000"
                          "  mode:  9  data:  5");
}

void Tst_Message::dump_line()
{
    QFETCH(Message, record);
    QFETCH(QString, line);
    // The capture has to exist before the record is printed, or the line would be missed.
    Log_Capture log;
    printoutmessage(record);
    // Comparing the whole list also fails when the record is spread over several lines.
    QCOMPARE(log.lines(), QStringList{line});
}

QTEST_GUILESS_MAIN(Tst_Message)
#include "tst_message.moc"
