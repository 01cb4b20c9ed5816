#include "frame_codec.h"

#include <QDebug>
#include <QStringList>
#include <QtEndian>

namespace {

union cfb
{
    float f;
    quint32 bits;
};

constexpr int float_size = 4;

// Reads the little-endian float at offset if all its bytes are in the frame.
float float_at(const QByteArray &frame, int offset)
{
    if (offset + float_size > frame.size())
        return 0;
    cfb value;
    value.bits = qFromLittleEndian<quint32>(frame.constData() + offset);
    return value.f;
}

void append_float(QByteArray &frame, float f)
{
    cfb value;
    value.f = f;
    char bytes[float_size];
    qToLittleEndian(value.bits, bytes);
    frame.append(bytes, float_size);
}

quint8 byte_at(const QByteArray &frame, int offset)
{
    return offset < frame.size() ? quint8(frame.at(offset)) : 0;
}

} // namespace

bool Frame_Collector::take(const QByteArray &delivery, QByteArray *frame)
{
    collected.append(delivery);
    if (collected.size() < min_status_frame_size)
        return false;
    frame->clear();
    frame->swap(collected);
    return true;
}

Message parse_status_frame(const QByteArray &frame)
{
    Message status;
    status.type = byte_at(frame, 0);
    switch (status.type) {
    case 6:
        status.temp_tec1 = float_at(frame, 1);
        status.temp_tec2 = float_at(frame, 5);
        status.temp_tec3 = float_at(frame, 9);
        status.temp_tec4 = float_at(frame, 13);
        status.temp_mosfet = float_at(frame, 17);
        status.measured_voltage = float_at(frame, 21);
        break;
    case 9:
        status.target_regulated_temperature = float_at(frame, 1);
        break;
    case 10:
        status.cooling_on = byte_at(frame, 1) != 0;
        break;
    case 11:
        status.duty_cycle = byte_at(frame, 1);
        break;
    case 12:
        status.fan_on = byte_at(frame, 1) != 0;
        break;
    case 13:
    case 15:
        break;
    case 14:
        status.data = frame.mid(1, 3);
        break;
    default:
        qWarning() << "nic prijato: typ" << int(status.type);
    }
    return status;
}

int temperature_frame_floats_in(int frame_size)
{
    return qBound(0, (frame_size - 1) / float_size, temperature_frame_floats);
}

QByteArray command_frame(const Message &message)
{
    QByteArray frame;
    frame.reserve(command_frame_size);
    frame.append(char(message.type));
    switch (message.type) {
    case 3:
        append_float(frame, message.target_regulated_temperature);
        break;
    case 4:
        frame.append(char(message.cooling_on ? 1 : 0));
        break;
    case 5:
        frame.append(char(message.duty_cycle));
        break;
    case 7:
        frame.append(char(message.fan_on ? 1 : 0));
        break;
    case 8:
        for (int i = 0; i < 3; ++i)
            frame.append(char(byte_at(message.data, i)));
        break;
    default:
        qWarning() << "nic odeslano: typ" << int(message.type);
    }
    frame.append(command_frame_size - frame.size(), '0');
    return frame;
}

QString describe_command(const Message &command)
{
    const QString type = QStringLiteral("typ %1").arg(command.type);
    const auto on_off = [](bool on) { return on ? QStringLiteral("zap") : QStringLiteral("vyp"); };
    switch (command.type) {
    case 3:
        return type + QStringLiteral(" teplota ") + QString::number(double(command.target_regulated_temperature), 'g', 6);
    case 4:
        return type + QStringLiteral(" chlazeni ") + on_off(command.cooling_on);
    case 5:
        return type + QStringLiteral(" strida ") + QString::number(command.duty_cycle);
    case 7:
        return type + QStringLiteral(" ventilator ") + on_off(command.fan_on);
    case 8: {
        QStringList bytes;
        for (int i = 0; i < 3; ++i)
            bytes.append(QStringLiteral("0x%1").arg(byte_at(command.data, i), 2, 16, QLatin1Char('0')));
        return type + QStringLiteral(" bajty ") + bytes.join(QLatin1Char(' '));
    }
    default:
        return type + QStringLiteral(" bez obsahu");
    }
}

QByteArray status_frame(const Message &status)
{
    QByteArray frame;
    frame.append(char(status.type));
    switch (status.type) {
    case 6:
        for (float value : {status.temp_tec1, status.temp_tec2, status.temp_tec3,
                            status.temp_tec4, status.temp_mosfet, status.measured_voltage})
            append_float(frame, value);
        break;
    case 9:
        append_float(frame, status.target_regulated_temperature);
        break;
    case 10:
        frame.append(char(status.cooling_on ? 1 : 0));
        break;
    case 11:
        frame.append(char(status.duty_cycle));
        break;
    case 12:
        frame.append(char(status.fan_on ? 1 : 0));
        break;
    case 14:
        for (int i = 0; i < 3; ++i)
            frame.append(char(byte_at(status.data, i)));
        break;
    default:
        break;
    }
    if (frame.size() < min_status_frame_size)
        frame.append(min_status_frame_size - frame.size(), '\0');
    return frame;
}

Message parse_command_frame(const QByteArray &frame)
{
    Message command;
    command.type = byte_at(frame, 0);
    switch (command.type) {
    case 3:
        command.target_regulated_temperature = float_at(frame, 1);
        break;
    case 4:
        command.cooling_on = byte_at(frame, 1) != 0;
        break;
    case 5:
        command.duty_cycle = byte_at(frame, 1);
        break;
    case 7:
        command.fan_on = byte_at(frame, 1) != 0;
        break;
    case 8:
        command.data = frame.mid(1, 3);
        break;
    default:
        break;
    }
    return command;
}
