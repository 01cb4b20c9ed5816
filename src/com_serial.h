#ifndef PELLUCAM_COM_SERIAL_H
#define PELLUCAM_COM_SERIAL_H

#include "message.h"

#include <QObject>
#include <QString>

#include <atomic>

class QSerialPort;

// The UART to the cooling microcontroller: status frames in, command frames
// out, and the over-temperature flag that holds pictures back.
class Com_Serial : public QObject
{
    Q_OBJECT
public:
    // Opens device_path, or the port named "ttyAMA0" when no path is given.
    // Returns once the port is open, or at once when there is no such port.
    explicit Com_Serial(const QString &device_path = QString());

    // Written on the serial thread, read by the picture capture on the main thread.
    std::atomic<bool> max_temperature_ok{true};

public slots:
    void send_message_to_uC(Message message);

signals:
    void parse_new_message_from_uC(QByteArray);
    void send_message_from_uC(Message);
    // The microcontroller reports the temperature back within its maximum.
    void max_temperature_ok_restored();

private slots:
    void new_character_from_uC();
    void new_message_from_uC(QByteArray received_message);

private:
    void open_port();

    QSerialPort *port = nullptr;
    QByteArray received_message_temp;
};

#endif
