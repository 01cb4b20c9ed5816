#ifndef PELLUCAM_CAMERA_H
#define PELLUCAM_CAMERA_H

#include "com_tcp.h"
#include "message.h"

#include <QObject>
#include <QString>

#include <deque>

class Com_Serial;
class QThread;

// The capture tool's command line for a picture request's camera settings.
QString capture_command(const Message &request);

// Requests waiting out an over-temperature beyond this many are refused.
constexpr size_t max_waiting_picture_requests = 32;

// Builds the two links, gives each its own thread, routes records between the
// PC, the microcontroller and the camera, and serves picture requests.
class Camera : public QObject
{
    Q_OBJECT
public:
    Camera(const Network &network, const QString &serial_device, QObject *parent = nullptr);
    ~Camera() override;

    QThread *thread_tcp = nullptr;
    Com_Tcp *Tcp = nullptr;
    QThread *thread_serial = nullptr;
    Com_Serial *Serial = nullptr;

public slots:
    void take_picture(Message message);

signals:
    void send_message_tcp(Message);

private slots:
    void serve_waiting_requests();

private:
    void capture(Message message);

    std::deque<Message> waiting_requests;
};

#endif
