#include "3_uart_link/com_serial.h"

#include "1_ground/clock.h"
#include "1_ground/counters.h"
#include "3_uart_link/frame_codec.h"
#include "3_uart_link/last_temperatures.h"
#include "3_uart_link/uart_opening.h"

#include <QDebug>
#include <QTimer>

#include <poll.h>

const char default_serial_device[] = "/dev/ttyAMA0";

namespace {

constexpr qint32 uart_baud_rate = 460800;
constexpr int reopen_interval_ms = 1000;

} // namespace

Com_Serial::Com_Serial(const QString &device_path)
    : device_path(device_path)
{
    qInfo() << "serial vlakno deskriptor";
    port = new QSerialPort(this);
    reopen_timer = new QTimer(this);
    reopen_timer->setSingleShot(true);
    reopen_timer->setInterval(reopen_interval_ms);

    connect(port, &QSerialPort::readyRead, this, &Com_Serial::new_character_from_uC);
    connect(port, &QSerialPort::errorOccurred, this, &Com_Serial::port_error);
    connect(port, &QSerialPort::bytesWritten, this, &Com_Serial::feed_port);
    connect(reopen_timer, &QTimer::timeout, this, &Com_Serial::open_port);
    connect(this, &Com_Serial::parse_new_message_from_uC, this, &Com_Serial::new_message_from_uC);
    // Opened from the event loop of the thread the worker is moved to, so
    // that neither the start nor the other link waits for the device.
    QMetaObject::invokeMethod(this, &Com_Serial::open_port, Qt::QueuedConnection);
}

Com_Serial::~Com_Serial()
{
    close_leaving_raw(port);
}

// The port opens raw at the line's speed (the serial port sets both as it
// opens, before anything is read), and what came before is dropped. The link
// is resolved at every opening: a udev link may point at another device
// after an adapter is plugged in again.
void Com_Serial::open_port()
{
    const QString device = device_behind(device_path);
    port->setPortName(device);
    port->setBaudRate(uart_baud_rate);
    if (!port->open(QIODevice::ReadWrite)) {
        const QString error = port->errorString();
        if (error != last_open_error)
            qWarning().noquote() << "nejde otevrit seriovy port" << named(device) + QLatin1Char(':') << error;
        last_open_error = error;
        reopen_timer->start();
        return;
    }
    port->setBaudRate(uart_baud_rate);
    const Dropped_At_Opening dropped = drop_what_came_before(int(port->handle()));
    last_open_error.clear();
    qInfo().noquote() << (opened_before ? "seriovy port znovu otevren" : "seriovy port otevren") << named(device);
    report(dropped);
    opened_before = true;
    count(Counter::uart_openings);
    drop_waiting_commands();
    taking_commands = true;
    emit port_opened();
}

// The path as given, and the device behind it where that is another name.
QString Com_Serial::named(const QString &device) const
{
    return device == device_path ? device_path : QStringLiteral("%1 (%2)").arg(device_path, device);
}

void Com_Serial::report(const Dropped_At_Opening &dropped) const
{
    if (dropped.received > 0 || dropped.queued > 0)
        qInfo().noquote() << "zahozeno pri otevreni serioveho portu:" << dropped.received << "B prijatych,"
                          << dropped.queued << "B k odeslani";
    if (!dropped.quiet)
        qWarning().noquote() << "linka neutichla do" << max_quieting_ms
                             << "ms od otevreni serioveho portu, cte se i tak";
}

// A device that goes away (an unplugged adapter, a dead line driver) shows as
// a read that ends the file or fails, over and over: the port is closed and
// opened again from scratch.
void Com_Serial::port_error(QSerialPort::SerialPortError error)
{
    if (!port->isOpen() || closing_lost_port)
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError && error != QSerialPort::ResourceError
        && error != QSerialPort::UnknownError)
        return;
    qWarning().noquote() << "seriovy port ztracen" << device_path + QLatin1Char(':') << lost_port_reason();
    // Closed from the event loop, not inside the port's own notification.
    closing_lost_port = true;
    taking_commands = false;
    QMetaObject::invokeMethod(this, &Com_Serial::close_lost_port, Qt::QueuedConnection);
}

// A hung-up line reads as end of file, for which the port's error text is
// whatever the system said last; the line itself tells the truth.
QString Com_Serial::lost_port_reason() const
{
    pollfd line {int(port->handle()), POLLIN, 0};
    if (::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP))
        return QStringLiteral("hang-up (end of file)");
    return port->errorString();
}

void Com_Serial::close_lost_port()
{
    close_leaving_raw(port);
    port->clearError();
    closing_lost_port = false;
    // Bytes of a frame cut off with the line would start the next frame wrong.
    received_message_temp.clear();
    drop_waiting_commands();
    emit port_lost();
    reopen_timer->start();
}

void Com_Serial::new_character_from_uC()
{
    QByteArray frame;
    if (!received_message_temp.take(port->readAll(), &frame))
        return;
    count(Counter::status_frames);
    if (frame.size() >= Frame_Collector::merged_size)
        count(Counter::merged_deliveries);
    emit parse_new_message_from_uC(frame);
}

void Com_Serial::new_message_from_uC(QByteArray received_message)
{
    const Message status = parse_status_frame(received_message);
    if (episode.follow(status) == Over_Temperature_Episode::Change::ended)
        emit over_temperature_ended(episode.lasted_ms());
    if (status.type == over_temperature_status) {
        max_temperature_ok.store(false);
    } else if (status.type == temperature_ok_status) {
        max_temperature_ok.store(true);
        emit max_temperature_ok_restored();
    }
    set_reading(Counter::last_status_frame_ms, monotonic_ms());
    set_reading(Counter::over_temperature, !max_temperature_ok.load());
    if (status.type == temperature_status)
        note_temperature_frame(received_message, status);
    emit send_message_from_uC(status);
}

// A command the microcontroller cannot get now is dropped, not kept: a
// set-point applied minutes late is worse than none. One that can waits in
// the bounded buffer for the port.
void Com_Serial::send_message_to_uC(Message message)
{
    if (!taking_commands) {
        qWarning().noquote() << "seriovy port neni otevren, prikaz zahozen: typ" << int(message.type) << device_path;
        count(Counter::dropped_commands);
        return;
    }
    const Command_Buffer::Pushed pushed = waiting_commands.push(message.type, command_frame(message));
    if (pushed.gave_way >= 0) {
        qWarning() << "fronta prikazu pro uC plna, prikaz zahozen: typ" << pushed.gave_way;
        count(Counter::dropped_commands_full);
    }
    if (pushed.was_empty)
        QMetaObject::invokeMethod(this, &Com_Serial::feed_port, Qt::QueuedConnection);
}

// The port is given a few frames at a time, as it writes them: what waits
// beyond that waits in the bounded buffer, where a newer command can still
// take an older one's place.
void Com_Serial::feed_port()
{
    QByteArray frame;
    while (port->isOpen() && !closing_lost_port && port->bytesToWrite() < max_command_bytes_in_port
           && waiting_commands.take(&frame)) {
        port->write(frame);
        qInfo().noquote() << "prikaz pro uC:" << describe_command(parse_command_frame(frame));
        count(Counter::commands_sent);
    }
}

void Com_Serial::drop_waiting_commands()
{
    const size_t dropped = waiting_commands.clear();
    if (dropped == 0)
        return;
    qWarning().noquote() << "seriovy port ztracen, cekajici prikazy zahozeny:" << dropped << device_path;
    count(Counter::dropped_commands, qint64(dropped));
}
