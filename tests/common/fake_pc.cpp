#include "fake_pc.h"

#include <QDeadlineTimer>

#include <cmath>
#include <cstring>

Fake_Pc::Fake_Pc()
{
    server.listen(QHostAddress::LocalHost, 0);
    listening_port = server.serverPort();
}

bool Fake_Pc::listen()
{
    return server.listen(QHostAddress::LocalHost, listening_port);
}

QTcpSocket *Fake_Pc::accept(int timeout_ms)
{
    if (!server.hasPendingConnections() && !server.waitForNewConnection(timeout_ms))
        return nullptr;
    current = server.nextPendingConnection();
    return current;
}

void Fake_Pc::send_raw(const QByteArray &bytes)
{
    current->write(bytes);
    current->flush();
    current->waitForBytesWritten(1000);
}

void Fake_Pc::send(const Message &record)
{
    send_raw(framed(struct_toarray(record)));
}

bool Fake_Pc::receive(Message *record, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (current && !deadline.hasExpired()) {
        if (current->bytesAvailable() >= 4) {
            const qint64 size = size_frombytes(current->peek(4));
            if (current->bytesAvailable() >= 4 + size) {
                current->read(4);
                return decode_complete_record(current->read(size), record);
            }
        }
        if (current->state() != QAbstractSocket::ConnectedState)
            return false;
        current->waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
    }
    return false;
}

bool Fake_Pc::wait_for_bytes(qint64 count, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (current && current->bytesAvailable() < count && !deadline.hasExpired())
        current->waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
    return current && current->bytesAvailable() >= count;
}

bool Fake_Pc::wait_for_drop(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (current && current->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        current->readAll();
        current->waitForReadyRead(int(qMin<qint64>(100, deadline.remainingTime())));
    }
    return !current || current->state() != QAbstractSocket::ConnectedState;
}

quint16 free_loopback_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray framed(const QByteArray &encoded)
{
    return size_tobytes(quint32(encoded.size())) + encoded;
}

namespace {

bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

bool same_record(const Message &a, const Message &b, QString *difference)
{
    const struct
    {
        const char *name;
        bool same;
    } fields[] = {
        {"temp_tec1", same_float(a.temp_tec1, b.temp_tec1)},
        {"temp_tec2", same_float(a.temp_tec2, b.temp_tec2)},
        {"temp_tec3", same_float(a.temp_tec3, b.temp_tec3)},
        {"temp_tec4", same_float(a.temp_tec4, b.temp_tec4)},
        {"temp_mosfet", same_float(a.temp_mosfet, b.temp_mosfet)},
        {"measured_voltage", same_float(a.measured_voltage, b.measured_voltage)},
        {"target_regulated_temperature", same_float(a.target_regulated_temperature, b.target_regulated_temperature)},
        {"cooling_on", a.cooling_on == b.cooling_on},
        {"duty_cycle", a.duty_cycle == b.duty_cycle},
        {"uc_connected", a.uc_connected == b.uc_connected},
        {"fan_on", a.fan_on == b.fan_on},
        {"type", a.type == b.type},
        {"analog_gain", a.analog_gain == b.analog_gain},
        {"digital_gain", a.digital_gain == b.digital_gain},
        {"saturation", a.saturation == b.saturation},
        {"contrast", a.contrast == b.contrast},
        {"exposure_time", a.exposure_time == b.exposure_time},
        {"mode", a.mode == b.mode},
        {"black_balance", a.black_balance == b.black_balance},
        {"white_balance", a.white_balance == b.white_balance},
        {"vflip", a.vflip == b.vflip},
        {"hflip", a.hflip == b.hflip},
        {"data", a.data == b.data && a.data.isNull() == b.data.isNull()},
    };
    for (const auto &field : fields) {
        if (!field.same) {
            if (difference)
                *difference = QString::fromLatin1(field.name);
            return false;
        }
    }
    return true;
}
