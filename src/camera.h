#ifndef PELLUCAM_CAMERA_H
#define PELLUCAM_CAMERA_H

#include "capture_process.h"
#include "capture_tool.h"
#include "com_tcp.h"
#include "message.h"
#include "picture_file.h"

#include <QObject>
#include <QString>

#include <deque>

class Com_Serial;
class Link_Status;
class QThread;

// The capture tool's command line for a picture request's camera settings.
QString capture_command(const Message &request);

// Picture requests waiting (for the capture before them, for the temperature
// or for room in the queue to the PC) beyond either bound are refused.
constexpr size_t max_waiting_picture_requests = 32;
constexpr qint64 max_waiting_request_bytes = 8 * 1024 * 1024;

// Far above the largest sensor mode's picture (37.1 MB): a larger file is a
// broken tool, and is not read.
constexpr qint64 max_picture_bytes = 64 * 1024 * 1024;

// The capture tool gets this long beyond three times the shutter time (a long
// exposure takes a few frames), and never more than the cap.
constexpr int default_capture_allowance_ms = 10000;
constexpr int max_capture_time_limit_ms = 10 * 60 * 1000;

int capture_time_limit_ms(const Message &request, int allowance_ms);

// At stop, records already queued for the PC get this long to go out.
constexpr int stop_send_remaining_ms = 1000;

struct Camera_Options
{
    QString serial_device;
    int capture_allowance_ms = default_capture_allowance_ms;
    QString capture_tool = QStringLiteral("raspiyuv"); // rpicam-still, libcamera-still or auto
};

// Builds the two links, gives each its own thread, routes records between the
// PC, the microcontroller and the camera, and serves picture requests.
class Camera : public QObject
{
    Q_OBJECT
public:
    Camera(const Network &network, const Camera_Options &options, QObject *parent = nullptr);
    ~Camera() override;

    QThread *thread_tcp = nullptr;
    Com_Tcp *Tcp = nullptr;
    QThread *thread_serial = nullptr;
    Com_Serial *Serial = nullptr;
    // Watches the links from before they start, so that no change is missed.
    Link_Status *link_status = nullptr;

public slots:
    void take_picture(Message message);

signals:
    void send_message_tcp(Message, Picture_File);

private slots:
    void serve_waiting_requests();
    void capture_finished(Capture_Outcome outcome);
    void over_temperature_ended(qint64 lasted_ms);

private:
    void start_capture(const Message &request);
    void reply(Message request, const Picture_File &picture);

    Camera_Options options;
    Capture_Process *capture = nullptr;
    Capture_Tool *tool = nullptr;
    Message request_in_capture;
    std::deque<Message> waiting_requests;
    qint64 waiting_request_bytes = 0;
    bool holding_for_temperature = false;
    bool holding_for_room = false;
    qint64 last_picture_bytes = 0;
};

#endif
