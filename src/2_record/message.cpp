#include "2_record/message.h"

#include "1_ground/log.h"

#include <QDebug>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

void register_message_type()
{
    qRegisterMetaType<Message>("Message");
}

void printoutmessage(const Message &message, qint64 payload_size)
{
    if (!debug_log_enabled())
        return;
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
             << " data: " << (payload_size < 0 ? qint64(message.data.size()) : payload_size);
}

namespace {

// The wire format, big-endian throughout: seven floats widened to binary64,
// the narrow fields a byte each, exposure and balances as unsigned integers,
// then the payload behind its 32-bit length (all ones for a null payload).
// It is what Qt's data streams write for these types, set out here by hand
// so that the bytes never depend on the Qt version, and for speed.

constexpr quint32 null_payload = 0xffffffffu;

class Writer
{
public:
    explicit Writer(uchar *into)
        : out(into)
    {
    }
    void real(float value)
    {
        const double wide = value;
        quint64 bits;
        std::memcpy(&bits, &wide, sizeof bits);
        qToBigEndian(bits, out);
        out += 8;
    }
    void byte(quint8 value) { *out++ = value; }
    void flag(bool value) { byte(value ? 1 : 0); }
    template <typename T>
    void number(T value)
    {
        qToBigEndian(value, out);
        out += sizeof(T);
    }

private:
    uchar *out;
};

// C++ leaves a double beyond float's range undefined when narrowed; this
// gives what IEEE 754 rounding to nearest gives: the largest float up to half
// a step above it, the infinity of the value's sign beyond.
float narrowed(double wide)
{
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double rounds_to_infinity = largest + 0x1p103;
    const double magnitude = std::fabs(wide);
    if (!(magnitude > largest))
        return float(wide);
    const float result = magnitude >= rounds_to_infinity ? std::numeric_limits<float>::infinity()
                                                         : std::numeric_limits<float>::max();
    return wide < 0 ? -result : result;
}

// Reads like a data stream: whatever is missing comes out as zero, and the
// reader remembers that something was.
class Reader
{
public:
    explicit Reader(const QByteArray &from)
        : bytes(from)
    {
    }
    bool complete() const { return !ran_out; }

    float real()
    {
        double wide;
        const quint64 bits = number<quint64>();
        std::memcpy(&wide, &bits, sizeof wide);
        return narrowed(wide);
    }
    quint8 byte() { return number<quint8>(); }
    bool flag() { return byte() != 0; }
    template <typename T>
    T number()
    {
        if (!available(sizeof(T)))
            return 0;
        const T value = qFromBigEndian<T>(bytes.constData() + position);
        position += sizeof(T);
        return value;
    }
    // A payload announced longer than what is left comes out empty.
    QByteArray payload()
    {
        const quint32 size = number<quint32>();
        if (ran_out || size == null_payload)
            return QByteArray();
        if (!available(size))
            return QByteArray("");
        const QByteArray data = bytes.mid(position, int(size));
        position += size;
        return data;
    }

private:
    bool available(qint64 count)
    {
        if (bytes.size() - position >= count)
            return true;
        ran_out = true;
        position = bytes.size();
        return false;
    }

    const QByteArray &bytes;
    qint64 position = 0;
    bool ran_out = false;
};

} // namespace

QByteArray encode_record_header(const Message &m, qint64 payload_size)
{
    const bool has_payload = payload_size >= 0 || !m.data.isNull();
    const quint32 length = payload_size >= 0 ? quint32(payload_size) : quint32(m.data.size());
    uchar header[encoded_record_header_size];
    Writer out(header);
    for (float value : {m.temp_tec1, m.temp_tec2, m.temp_tec3, m.temp_tec4, m.temp_mosfet,
                        m.measured_voltage, m.target_regulated_temperature})
        out.real(value);
    out.flag(m.cooling_on);
    out.flag(m.fan_on);
    out.byte(m.duty_cycle);
    out.flag(m.uc_connected);
    out.byte(m.type);
    out.byte(m.analog_gain);
    out.byte(m.digital_gain);
    out.byte(quint8(m.saturation));
    out.byte(quint8(m.contrast));
    out.number<quint32>(m.exposure_time);
    out.byte(m.mode);
    out.number<quint16>(m.white_balance);
    out.number<quint16>(m.black_balance);
    out.flag(m.vflip);
    out.flag(m.hflip);
    out.number<quint32>(has_payload ? length : null_payload);
    return QByteArray(reinterpret_cast<const char *>(header), encoded_record_header_size);
}

QByteArray struct_toarray(const Message &m)
{
    QByteArray array;
    array.reserve(encoded_record_header_size + m.data.size());
    array.append(encode_record_header(m));
    array.append(m.data);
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
    Reader in(to_struct);
    Message &m = *decoded;
    m.temp_tec1 = in.real();
    m.temp_tec2 = in.real();
    m.temp_tec3 = in.real();
    m.temp_tec4 = in.real();
    m.temp_mosfet = in.real();
    m.measured_voltage = in.real();
    m.target_regulated_temperature = in.real();
    m.cooling_on = in.flag();
    m.fan_on = in.flag();
    m.duty_cycle = in.byte();
    m.uc_connected = in.flag();
    m.type = in.byte();
    m.analog_gain = in.byte();
    m.digital_gain = in.byte();
    m.saturation = qint8(in.byte());
    m.contrast = qint8(in.byte());
    m.exposure_time = in.number<quint32>();
    m.mode = in.byte();
    m.white_balance = in.number<quint16>();
    m.black_balance = in.number<quint16>();
    m.vflip = in.flag();
    m.hflip = in.flag();
    m.data = in.payload();
    return in.complete();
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
