#include "4_daemon/camera.h"

#include "1_ground/clock.h"
#include "1_ground/counters.h"
#include "3_capture/tool_choice.h"
#include "3_uart_link/com_serial.h"
#include "4_daemon/link_status.h"

#include <QDateTime>
#include <QDebug>
#include <QThread>

namespace {

// For the metrics: a long exposure and a hung tool look alike but for these.
// Moments on the monotonic clock; zeros while no capture runs.
void show_capture_under_way(qint64 started_ms, qint64 deadline_ms)
{
    set_reading(Counter::capture_started_ms, started_ms);
    set_reading(Counter::capture_deadline_ms, deadline_ms);
}

} // namespace

Camera::Camera(const Network &network, const Camera_Options &options, QObject *parent)
    : QObject(parent)
    , options(options)
{
    register_message_type();
    qRegisterMetaType<Picture_File>("Picture_File");
    capture = new Capture_Process(this);
    tool = make_capture_tool(options.capture_tool, options.capture_allowance_ms, this);
    thread_tcp = new QThread(this);
    Tcp = new Com_Tcp(network);
    thread_serial = new QThread(this);
    Serial = new Com_Serial(options.serial_device);
    Tcp->moveToThread(thread_tcp);
    Serial->moveToThread(thread_serial);
    // Each goes with its thread, on that thread, timers and all.
    connect(thread_tcp, &QThread::finished, Tcp, &QObject::deleteLater);
    connect(thread_serial, &QThread::finished, Serial, &QObject::deleteLater);

    connect(Tcp, &Com_Tcp::render_new_image, this, &Camera::take_picture);
    connect(this, &Camera::send_message_tcp, Tcp, &Com_Tcp::send_reply_to_pc);
    // Called on the serial thread itself: a status record then goes to the
    // kernel without waking the link thread (the link's writer is safe from
    // any thread).
    connect(Serial, &Com_Serial::send_message_from_uC, Tcp, &Com_Tcp::send_message_to_pc, Qt::DirectConnection);
    // Called on the link thread: a command goes into the serial worker's
    // bounded buffer, and no flood of them queues events on the serial thread.
    connect(Tcp, &Com_Tcp::send_message_to_uC_signal, Serial, &Com_Serial::send_message_to_uC, Qt::DirectConnection);
    connect(Serial, &Com_Serial::over_temperature_ended, this, &Camera::over_temperature_ended);
    connect(Serial, &Com_Serial::max_temperature_ok_restored, this, &Camera::serve_waiting_requests);
    connect(Tcp, &Com_Tcp::reply_sent, this, &Camera::serve_waiting_requests);
    connect(capture, &Capture_Process::finished, this, &Camera::capture_finished);
    connect(tool, &Capture_Tool::ready, this, &Camera::serve_waiting_requests);

    link_status = new Link_Status(this);
    link_status->watch(Tcp, Serial);
    thread_tcp->start();
    thread_serial->start();
}

// A clean stop: no tool left running, no new status records, and what is
// queued for the PC gets a short chance to go out.
Camera::~Camera()
{
    capture->stop();
    show_capture_under_way(0, 0);
    // The link calls the serial worker directly: cut that on the link's own
    // thread, where no command can then be on its way, before the worker goes.
    Com_Tcp *link = Tcp;
    Com_Serial *serial = Serial;
    QMetaObject::invokeMethod(
        Tcp, [link, serial] { QObject::disconnect(link, &Com_Tcp::send_message_to_uC_signal, serial, nullptr); },
        Qt::BlockingQueuedConnection);
    thread_serial->quit();
    thread_serial->wait();
    QMetaObject::invokeMethod(Tcp, "send_remaining", Qt::BlockingQueuedConnection, Q_ARG(int, stop_send_remaining_ms));
    thread_tcp->quit();
    thread_tcp->wait();
}

void Camera::take_picture(Message message)
{
    Tcp->picture_request_taken(message);
    const qint64 cost = held_bytes(message);
    if (waiting_requests.size() >= max_waiting_picture_requests
        || waiting_request_bytes + cost > max_waiting_request_bytes) {
        qWarning() << "prilis mnoho cekajicich snimku, zadost zahozena";
        count(Counter::refused_requests);
        return;
    }
    waiting_requests.push_back(message);
    waiting_request_bytes += cost;
    set_reading(Counter::pictures_waiting, qint64(waiting_requests.size()));
    serve_waiting_requests();
}

// One capture at a time, in arrival order, only while the temperature is
// within its maximum and while the queue to the PC has room for the reply
// (taken to be as large as the last picture); the flag's return to true and
// a reply gone out call this again.
void Camera::serve_waiting_requests()
{
    if (capture->running() || waiting_requests.empty() || !tool->make_ready())
        return;
    if (!Serial->max_temperature_ok.load()) {
        if (!holding_for_temperature)
            qWarning() << "teplota prekrocena, snimek ceka";
        holding_for_temperature = true;
        return;
    }
    holding_for_temperature = false;
    if (!Tcp->has_room_for_reply(last_picture_bytes)) {
        if (!holding_for_room)
            qInfo() << "fronta pro pc plna, snimek ceka";
        holding_for_room = true;
        return;
    }
    holding_for_room = false;
    const Message request = waiting_requests.front();
    waiting_requests.pop_front();
    waiting_request_bytes -= held_bytes(request);
    set_reading(Counter::pictures_waiting, qint64(waiting_requests.size()));
    start_capture(request);
}

// Logged before the requests that waited are served (the signal comes first).
void Camera::over_temperature_ended(qint64 lasted_ms)
{
    qInfo().noquote() << "teplota opet v mezich po" << QString::number(lasted_ms / 1000.0, 'f', 1)
                      << "s; cekalo snimku:" << waiting_requests.size();
}

void Camera::start_capture(const Message &request)
{
    if (const std::optional<QString> refused = refused_setting(request)) {
        fail(request, QStringLiteral("hodnota mimo rozsah: %1").arg(*refused));
        return;
    }
    const std::optional<Capture_Run> run = tool->prepare(request);
    if (!run) {
        fail(request, QString());
        return;
    }
    qInfo() << run->command_line.constData();
    request_in_capture = request;
    capture_time_limit = run->time_limit_ms;
    const QDateTime started = QDateTime::currentDateTime();
    const QDateTime deadline = started.addMSecs(run->time_limit_ms);
    if (run->time_limit_ms > long_capture_log_from_ms)
        qInfo().noquote() << "dlouha expozice: zaverka" << QString::number(request.exposure_time / 1e6, 'f', 1)
                          << "s, odpoved nejpozdeji v" << deadline.toString(QStringLiteral("HH:mm:ss"))
                          << QStringLiteral("(za %1 s)").arg(run->time_limit_ms / 1000);
    const qint64 started_monotonic = monotonic_ms();
    show_capture_under_way(started_monotonic, started_monotonic + run->time_limit_ms);
    capture->start(run->command_line, run->time_limit_ms);
}

// "vyfoceno" says the tool succeeded; the picture counts as taken once the
// link has sent it back whole.
void Camera::capture_finished(Capture_Outcome outcome)
{
    const Message request = request_in_capture;
    request_in_capture = Message();
    show_capture_under_way(0, 0);
    if (!outcome.succeeded()) {
        fail(request, tool->run_failure(outcome, capture_time_limit));
        tool->advise_if_missing(outcome);
    } else {
        qInfo() << "vyfoceno";
        QString failure;
        const Picture_File picture = tool->written_picture(&failure);
        if (!picture.is_open()) {
            fail(request, failure);
        } else {
            last_picture_bytes = picture.size();
            reply(request, picture);
        }
    }
    serve_waiting_requests();
}

// why is empty when it has been logged already.
void Camera::fail(const Message &request, const QString &why)
{
    if (!why.isEmpty())
        qWarning().noquote() << why;
    qWarning() << "snimek nevyfocen, odpoved nese zadost";
    count(Counter::pictures_failed);
    reply(request, Picture_File());
}

// The reply is the request itself, with the picture's file as its payload;
// a capture that failed never sends its file, and the reply carries the
// request's own payload.
void Camera::reply(Message request, const Picture_File &picture)
{
    if (picture.is_open())
        request.data = QByteArray();
    request.type = picture_reply_type;
    emit send_message_tcp(request, picture);
}
