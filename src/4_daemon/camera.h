#ifndef PELLUCAM_CAMERA_H
#define PELLUCAM_CAMERA_H

#include "2_record/message.h"
#include "2_record/picture_file.h"
#include "3_capture/capture_process.h"
#include "3_capture/capture_tool.h"
#include "3_pc_link/com_tcp.h"

#include <QObject>
#include <QString>

#include <deque>

class Com_Serial;
class Link_Status;
class QThread;

// Picture requests waiting (for the capture before them, for the temperature
// or for room in the queue to the PC) beyond either bound are refused.
constexpr size_t max_waiting_picture_requests = 32;
constexpr qint64 max_waiting_request_bytes = 8 * 1024 * 1024;

// A capture allowed longer than this is logged when it starts, with the time
// by which it is answered at the latest: the PC's people wait for it.
constexpr int long_capture_log_from_ms = 60000;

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
    void fail(const Message &request, const QString &why);
    void reply(Message request, const Picture_File &picture);

    Camera_Options options;
    Capture_Process *capture = nullptr;
    Capture_Tool *tool = nullptr;
    Message request_in_capture;
    int capture_time_limit = 0;
    std::deque<Message> waiting_requests;
    qint64 waiting_request_bytes = 0;
    bool holding_for_temperature = false;
    bool holding_for_room = false;
    qint64 last_picture_bytes = 0;
};

#endif
