#ifndef PELLUCAM_COM_SERIAL_H
#define PELLUCAM_COM_SERIAL_H

#include "2_record/message.h"
#include "3_uart_link/command_buffer.h"
#include "3_uart_link/frame_codec.h"
#include "3_uart_link/frame_collector.h"
#include "3_uart_link/over_temperature.h"
#include "3_uart_link/uart_opening.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>

class QTimer;

// The board's UART, when no other device is named.
extern const char default_serial_device[];

// The UART to the cooling microcontroller: status frames in, command frames
// out, and the over-temperature flag that holds pictures back. The port is
// opened from the worker's own event loop and opened again, once a second,
// whenever it cannot be opened or goes away.
class Com_Serial : public QObject
{
    Q_OBJECT
public:
    explicit Com_Serial(const QString &device_path = QString::fromLatin1(default_serial_device));
    // The device is left raw, whatever it was found in.
    ~Com_Serial() override;

    // Written on the serial thread, read by the picture capture on the main
    // thread. It keeps its last reported state while the port is away.
    std::atomic<bool> max_temperature_ok{true};

    QString device() const { return device_path; }

public slots:
    // Safe from any thread: the PC link calls it directly, so that a flood of
    // commands queues no events ahead of the status frames on this thread.
    void send_message_to_uC(Message message);

signals:
    void parse_new_message_from_uC(QByteArray);
    void send_message_from_uC(Message);
    // The microcontroller reports the temperature back within its maximum.
    void max_temperature_ok_restored();
    // An over-temperature episode ended after this long.
    void over_temperature_ended(qint64 lasted_ms);
    void port_opened();
    void port_lost();

private slots:
    void new_character_from_uC();
    void new_message_from_uC(QByteArray received_message);
    void open_port();
    void port_error(QSerialPort::SerialPortError error);
    void feed_port();

private:
    void drop_waiting_commands();

    void close_lost_port();
    QString lost_port_reason() const;
    QString named(const QString &device) const;
    void report(const Dropped_At_Opening &dropped) const;

    QString device_path;
    QSerialPort *port = nullptr;
    QTimer *reopen_timer = nullptr;
    Frame_Collector received_message_temp;
    // What the last failed opening said, so that an absent device is
    // reported once, not once a second.
    QString last_open_error;
    bool opened_before = false;
    bool closing_lost_port = false;
    Over_Temperature_Episode episode;
    // Open, and not being closed: commands are taken.
    std::atomic<bool> taking_commands{false};
    Command_Buffer waiting_commands;
};

#endif
