#include "message.h"

#include <QDataStream>
#include <QDebug>

void register_message_type()
{
    qRegisterMetaType<Message>("Message");
}

void printoutmessage(const Message &message)
{
    // The 8-bit fields go out as numbers: QDebug would print them as characters.
    qDebug() << "temperatures: " << message.temp_tec1 << message.temp_tec2
             << message.temp_tec3 << message.temp_tec4 << message.temp_mosfet
             << "measured voltage:" << message.measured_voltage
             << " type of message: " << int(message.type)
             << " uC connected: " << message.uc_connected
             << " target regulated temperature: " << message.target_regulated_temperature
             << " cooling on: " << message.cooling_on
             << " fan on: " << message.fan_on
             << " duty cycle: " << int(message.duty_cycle)
             << " analog gain: " << int(message.analog_gain)
             << " digital gain: " << int(message.digital_gain)
             << " white gain: " << message.white_balance
             << " black gain: " << message.black_balance
             << " contrast: " << int(message.contrast)
             << "saturation: " << int(message.saturation)
             << " vflip: " << message.vflip
             << " hflip: " << message.hflip
             << " exposure time: " << message.exposure_time
             << " mode: " << int(message.mode)
             << " data: " << message.data.size();
}

namespace {

// The format is that of Qt 5.0's streams: big-endian, floats as binary64.
// Pinning the version keeps the bytes the same whatever Qt 5 builds us.
void set_wire_format(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_5_0);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

void read_fields(QDataStream &in, Message &m)
{
    in >> m.temp_tec1 >> m.temp_tec2 >> m.temp_tec3 >> m.temp_tec4 >> m.temp_mosfet
       >> m.measured_voltage >> m.target_regulated_temperature;
    in >> m.cooling_on >> m.fan_on >> m.duty_cycle >> m.uc_connected >> m.type
       >> m.analog_gain >> m.digital_gain >> m.saturation >> m.contrast
       >> m.exposure_time >> m.mode >> m.white_balance >> m.black_balance
       >> m.vflip >> m.hflip >> m.data;
}

} // namespace

QByteArray struct_toarray(const Message &m)
{
    QByteArray array;
    array.reserve(encoded_record_header_size + m.data.size());
    QDataStream out(&array, QIODevice::ReadWrite);
    set_wire_format(out);
    out << m.temp_tec1 << m.temp_tec2 << m.temp_tec3 << m.temp_tec4 << m.temp_mosfet
        << m.measured_voltage << m.target_regulated_temperature;
    out << m.cooling_on << m.fan_on << m.duty_cycle << m.uc_connected << m.type
        << m.analog_gain << m.digital_gain << m.saturation << m.contrast
        << m.exposure_time << m.mode << m.white_balance << m.black_balance
        << m.vflip << m.hflip << m.data;
    return array;
}

Message struct_fromarray(const QByteArray &to_struct)
{
    Message decoded;
    decode_complete_record(to_struct, &decoded);
    return decoded;
}

bool decode_complete_record(const QByteArray &to_struct, Message *decoded)
{
    *decoded = Message();
    QDataStream in(to_struct);
    set_wire_format(in);
    read_fields(in, *decoded);
    return in.status() == QDataStream::Ok;
}

QByteArray size_tobytes(quint32 cislo)
{
    QByteArray bytes(4, Qt::Uninitialized);
    bytes[0] = char(cislo >> 24);
    bytes[1] = char(cislo >> 16);
    bytes[2] = char(cislo >> 8);
    bytes[3] = char(cislo);
    return bytes;
}

quint32 size_frombytes(const QByteArray &zprava)
{
    const auto byte = [&](int i) { return quint32(quint8(zprava.at(i))); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}
