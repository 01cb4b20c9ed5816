#include "3_uart_link/frame_codec.h"

#include <QDebug>
#include <QStringList>
#include <QtEndian>

#include <optional>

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

// Types 8 and 14 carry three bytes; a byte the record lacks goes as 0.
constexpr int raw_byte_count = 3;

// What follows a frame's type byte. A command and the status frame that
// answers it carry the same payload.
enum class Payload { none, temperatures, set_point, cooling, duty_cycle, fan, raw_bytes };

// Nothing for a type without a payload rule.
std::optional<Payload> status_payload(quint8 type)
{
    switch (type) {
    case temperature_status:
        return Payload::temperatures;
    case set_point_status:
        return Payload::set_point;
    case cooling_status:
        return Payload::cooling;
    case duty_cycle_status:
        return Payload::duty_cycle;
    case fan_status:
        return Payload::fan;
    case raw_bytes_status:
        return Payload::raw_bytes;
    case over_temperature_status:
    case temperature_ok_status:
        return Payload::none;
    default:
        return std::nullopt;
    }
}

std::optional<Payload> command_payload(quint8 type)
{
    switch (type) {
    case set_point_command:
        return Payload::set_point;
    case cooling_command:
        return Payload::cooling;
    case duty_cycle_command:
        return Payload::duty_cycle;
    case fan_command:
        return Payload::fan;
    case raw_bytes_command:
        return Payload::raw_bytes;
    default:
        return std::nullopt;
    }
}

// The payload's fields from the frame; what the frame lacks stays zero.
void read_payload(const QByteArray &frame, Payload payload, Message *record)
{
    switch (payload) {
    case Payload::temperatures:
        for (int i = 0; i < temperature_frame_field_count; ++i)
            record->*temperature_frame_fields[size_t(i)].field = float_at(frame, 1 + i * float_size);
        break;
    case Payload::set_point:
        record->target_regulated_temperature = float_at(frame, 1);
        break;
    case Payload::cooling:
        record->cooling_on = byte_at(frame, 1) != 0;
        break;
    case Payload::duty_cycle:
        record->duty_cycle = byte_at(frame, 1);
        break;
    case Payload::fan:
        record->fan_on = byte_at(frame, 1) != 0;
        break;
    case Payload::raw_bytes:
        record->data = frame.mid(1, raw_byte_count);
        break;
    case Payload::none:
        break;
    }
}

void append_payload(QByteArray &frame, Payload payload, const Message &record)
{
    switch (payload) {
    case Payload::temperatures:
        for (const Temperature_Frame_Field &value : temperature_frame_fields)
            append_float(frame, record.*value.field);
        break;
    case Payload::set_point:
        append_float(frame, record.target_regulated_temperature);
        break;
    case Payload::cooling:
        frame.append(char(record.cooling_on ? 1 : 0));
        break;
    case Payload::duty_cycle:
        frame.append(char(record.duty_cycle));
        break;
    case Payload::fan:
        frame.append(char(record.fan_on ? 1 : 0));
        break;
    case Payload::raw_bytes:
        for (int i = 0; i < raw_byte_count; ++i)
            frame.append(char(byte_at(record.data, i)));
        break;
    case Payload::none:
        break;
    }
}

} // namespace

Message parse_status_frame(const QByteArray &frame)
{
    Message status;
    status.type = byte_at(frame, 0);
    const std::optional<Payload> payload = status_payload(status.type);
    if (payload)
        read_payload(frame, *payload, &status);
    else
        qWarning() << "nic prijato: typ" << int(status.type);
    return status;
}

int status_frame_size(quint8 type)
{
    return type == temperature_status ? max_status_frame_size : min_status_frame_size;
}

int temperature_frame_floats_in(int frame_size)
{
    return qBound(0, (frame_size - 1) / float_size, temperature_frame_field_count);
}

QByteArray command_frame(const Message &message)
{
    QByteArray frame;
    frame.reserve(command_frame_size);
    frame.append(char(message.type));
    const std::optional<Payload> payload = command_payload(message.type);
    if (payload)
        append_payload(frame, *payload, message);
    else
        qWarning() << "nic odeslano: typ" << int(message.type);
    frame.append(command_frame_size - frame.size(), '0');
    return frame;
}

QString describe_command(const Message &command)
{
    const QString type = QStringLiteral("typ %1").arg(command.type);
    const auto on_off = [](bool on) { return on ? QStringLiteral("zap") : QStringLiteral("vyp"); };
    switch (command.type) {
    case set_point_command:
        return type + QStringLiteral(" teplota ") + QString::number(double(command.target_regulated_temperature), 'g', 6);
    case cooling_command:
        return type + QStringLiteral(" chlazeni ") + on_off(command.cooling_on);
    case duty_cycle_command:
        return type + QStringLiteral(" strida ") + QString::number(command.duty_cycle);
    case fan_command:
        return type + QStringLiteral(" ventilator ") + on_off(command.fan_on);
    case raw_bytes_command: {
        QStringList bytes;
        for (int i = 0; i < raw_byte_count; ++i)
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
    append_payload(frame, status_payload(status.type).value_or(Payload::none), status);
    if (frame.size() < min_status_frame_size)
        frame.append(min_status_frame_size - frame.size(), '\0');
    return frame;
}

Message parse_command_frame(const QByteArray &frame)
{
    Message command;
    command.type = byte_at(frame, 0);
    read_payload(frame, command_payload(command.type).value_or(Payload::none), &command);
    return command;
}
