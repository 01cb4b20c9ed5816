#include "2_record/message.h"
#include "2_record/record_stream.h"
#include "fake_pc.h"
#include "wire_records.h"

#include <QDataStream>
#include <QFile>
#include <QtTest>

namespace {

// The control PC reads and writes the records with Qt 5's data stream at its
// defaults (big-endian, doubles for floats), which write these types alike
// from 5.11 to 5.15. The version is pinned so that a Qt 6 build plays the
// same PC: Qt 6's own default (from 6.7 on) writes long byte arrays otherwise.
constexpr QDataStream::Version control_pc_stream_version = QDataStream::Qt_5_11;

bool read_as_the_control_pc(const QByteArray &encoded, Message *record)
{
    QDataStream in(encoded);
    in.setVersion(control_pc_stream_version);
    Message &m = *record;
    for (float *value : {&m.temp_tec1, &m.temp_tec2, &m.temp_tec3, &m.temp_tec4, &m.temp_mosfet,
                         &m.measured_voltage, &m.target_regulated_temperature})
        in >> *value;
    in >> m.cooling_on >> m.fan_on >> m.duty_cycle >> m.uc_connected >> m.type >> m.analog_gain
        >> m.digital_gain >> m.saturation >> m.contrast >> m.exposure_time >> m.mode >> m.white_balance
        >> m.black_balance >> m.vflip >> m.hflip >> m.data;
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray written_by_the_control_pc(const Message &m)
{
    QByteArray encoded;
    QDataStream out(&encoded, QIODevice::WriteOnly);
    out.setVersion(control_pc_stream_version);
    out << m.temp_tec1 << m.temp_tec2 << m.temp_tec3 << m.temp_tec4 << m.temp_mosfet << m.measured_voltage
        << m.target_regulated_temperature << m.cooling_on << m.fan_on << m.duty_cycle << m.uc_connected << m.type
        << m.analog_gain << m.digital_gain << m.saturation << m.contrast << m.exposure_time << m.mode
        << m.white_balance << m.black_balance << m.vflip << m.hflip << m.data;
    return encoded;
}

QByteArray this_builds_stream()
{
    QByteArray stream;
    for (const Wire_Record &wire : wire_records())
        stream += framed(struct_toarray(wire.record));
    return stream;
}

// The stream's records as the PC link takes them apart; false when it does
// not end with a whole record.
bool records_in(const QByteArray &stream, QList<QByteArray> *records)
{
    Record_Stream splitter;
    splitter.append(stream);
    QByteArray encoded;
    while (splitter.take(&encoded) == Record_Stream::Next::record)
        records->append(encoded);
    return splitter.buffered() == 0;
}

QByteArray recorded(const char *qt)
{
    QFile file(QStringLiteral(PELLUCAM_WIRE_RECORDS_DIR "/records-qt%1.bin").arg(QLatin1String(qt)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const char *const recording_qts[] = {"5", "6"};

} // namespace

// The bytes a Qt 5 build and a Qt 6 build of the daemon send, recorded once
// by each: every build writes both byte for byte, and reads both back, as
// the control PC does.
class Tst_Wire_Bytes : public QObject
{
    Q_OBJECT
private slots:
    void this_build_writes_the_recorded_stream_data();
    void this_build_writes_the_recorded_stream();
    void recorded_records_read_back_data();
    void recorded_records_read_back();
};

void Tst_Wire_Bytes::this_build_writes_the_recorded_stream_data()
{
    QTest::addColumn<QByteArray>("stream");
    for (const char *qt : recording_qts)
        QTest::addRow("recorded on Qt %s", qt) << recorded(qt);
}

void Tst_Wire_Bytes::this_build_writes_the_recorded_stream()
{
    QFETCH(QByteArray, stream);
    QVERIFY2(!stream.isEmpty(), "the recording is missing");
    QList<QByteArray> records;
    QVERIFY(records_in(stream, &records));
    QCOMPARE(int(records.size()), int(wire_records().size()));
    QCOMPARE(this_builds_stream().toHex(), stream.toHex());
}

void Tst_Wire_Bytes::recorded_records_read_back_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<Message>("record");
    const std::vector<Wire_Record> all = wire_records();
    for (const char *qt : recording_qts) {
        QList<QByteArray> records;
        records_in(recorded(qt), &records);
        for (int i = 0; i < records.size() && i < int(all.size()); ++i)
            QTest::addRow("recorded on Qt %s: %s", qt, all[size_t(i)].name) << records[i] << all[size_t(i)].record;
    }
}

void Tst_Wire_Bytes::recorded_records_read_back()
{
    QFETCH(QByteArray, encoded);
    QFETCH(Message, record);
    QString difference;

    Message decoded;
    QVERIFY(decode_complete_record(encoded, &decoded));
    QVERIFY2(same_record(decoded, record, &difference), qPrintable(difference));
    QCOMPARE(struct_toarray(record).toHex(), encoded.toHex());

    Message as_read_by_the_pc;
    QVERIFY(read_as_the_control_pc(encoded, &as_read_by_the_pc));
    QVERIFY2(same_record(as_read_by_the_pc, record, &difference), qPrintable(difference));
    QCOMPARE(written_by_the_control_pc(record).toHex(), encoded.toHex());
}

QTEST_GUILESS_MAIN(Tst_Wire_Bytes)
#include "tst_wire_bytes.moc"
