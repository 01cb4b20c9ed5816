#include "com_serial.h"

#include "frame_codec.h"

#include <QDebug>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

namespace {

constexpr qint32 uart_baud_rate = 460800;
constexpr unsigned long open_retry_ms = 1000;

} // namespace

Com_Serial::Com_Serial(const QString &device_path)
{
    qDebug() << "serial vlakno deskriptor";
    port = new QSerialPort(this);
    if (!device_path.isEmpty()) {
        port->setPortName(device_path);
        open_port();
    } else {
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            if (info.portName() == QLatin1String("ttyAMA0")) {
                port->setPort(info);
                open_port();
            }
        }
    }
    connect(port, &QSerialPort::readyRead, this, &Com_Serial::new_character_from_uC);
    connect(this, &Com_Serial::parse_new_message_from_uC, this, &Com_Serial::new_message_from_uC);
}

// Blocks until the port opens: the board is useless without its cooling link.
void Com_Serial::open_port()
{
    port->setBaudRate(uart_baud_rate);
    while (!port->open(QIODevice::ReadWrite)) {
        qDebug() << "nejde otevrit seriovy port";
        QThread::msleep(open_retry_ms);
    }
}

// Frames have no marker or length: a frame is whatever has come in once at
// least the shortest frame's worth of bytes is there.
void Com_Serial::new_character_from_uC()
{
    received_message_temp.append(port->readAll());
    if (received_message_temp.size() < min_status_frame_size)
        return;
    QByteArray frame;
    frame.swap(received_message_temp);
    emit parse_new_message_from_uC(frame);
}

void Com_Serial::new_message_from_uC(QByteArray received_message)
{
    const Message status = parse_status_frame(received_message);
    if (status.type == 13) {
        max_temperature_ok.store(false);
    } else if (status.type == 15) {
        max_temperature_ok.store(true);
        emit max_temperature_ok_restored();
    }
    emit send_message_from_uC(status);
}

void Com_Serial::send_message_to_uC(Message message)
{
    port->write(command_frame(message));
}
