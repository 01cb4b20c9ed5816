#include "camera.h"

#include "com_serial.h"
#include "health.h"
#include "metrics.h"
#include "watchdog.h"

#include <QDebug>
#include <QFile>
#include <QThread>

#include <cstring>
#include <sys/wait.h>

namespace {

const char picture_file[] = "output.rgb";

QString gain(quint16 units_of_1_256)
{
    return QString::number(units_of_1_256 / 256.0, 'g', 6);
}

qint64 request_cost(const Message &request)
{
    return qint64(sizeof(Message)) + request.data.size();
}

// Only a new picture may go back: a file left by an earlier one must go first.
bool remove_old_picture()
{
    QFile old(QString::fromLatin1(picture_file));
    if (!old.exists() || old.remove())
        return true;
    qWarning().noquote() << "nelze smazat stary" << picture_file + QLatin1Char(':') << old.errorString();
    return false;
}

void log_failed_capture(const QString &tool, const Capture_Outcome &outcome, int time_limit_ms)
{
    if (!outcome.started)
        qWarning().noquote() << tool << "nelze spustit:" << QString::fromLocal8Bit(std::strerror(outcome.start_error));
    else if (outcome.timed_out)
        qWarning().noquote() << tool << "neskoncil do" << time_limit_ms << "ms, ukoncen";
    else if (WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) != 0)
        qWarning().noquote() << tool << "skoncil s chybou" << WEXITSTATUS(outcome.wait_status);
    else if (WIFSIGNALED(outcome.wait_status))
        qWarning().noquote() << tool << "ukoncen signalem" << WTERMSIG(outcome.wait_status);
}

// The picture the tool left, opened to be sent from its file, or nothing
// when there is none to send.
Picture_File open_picture()
{
    QString error;
    const Picture_File picture = Picture_File::open(QString::fromLatin1(picture_file), &error);
    if (!picture.is_open()) {
        qWarning().noquote() << "nelze otevrit output.rgb:" << error;
        return picture;
    }
    if (picture.size() > max_picture_bytes) {
        qWarning() << "output.rgb je prilis velky:" << picture.size() << "bajtu";
        return Picture_File();
    }
    return picture;
}

} // namespace

QString capture_command(const Message &request)
{
    QString command = QStringLiteral("raspiyuv -rgb -n -t 1 -o output.rgb -ex off -fli off -drc off");
    command += QStringLiteral(" -awb off -awbg ") + gain(request.white_balance) + QLatin1Char(',')
               + gain(request.black_balance);
    command += QStringLiteral(" -ss ") + QString::number(request.exposure_time);
    command += QStringLiteral(" -ag ") + QString::number(request.analog_gain);
    command += QStringLiteral(" -dg ") + QString::number(request.digital_gain);
    command += QStringLiteral(" -co ") + QString::number(request.contrast);
    command += QStringLiteral(" -sa ") + QString::number(request.saturation);
    command += QStringLiteral(" -md ") + QString::number(request.mode);
    if (request.hflip)
        command += QStringLiteral(" -hf ");
    if (request.vflip)
        command += QStringLiteral(" -vf ");
    return command;
}

int capture_time_limit_ms(const Message &request, int allowance_ms)
{
    const qint64 shutter_ms = request.exposure_time / 1000;
    return int(qMin<qint64>(max_capture_time_limit_ms, allowance_ms + 3 * shutter_ms));
}

Camera::Camera(const Network &network, const Camera_Options &options, QObject *parent)
    : QObject(parent)
    , options(options)
{
    register_message_type();
    qRegisterMetaType<Picture_File>("Picture_File");
    capture = new Capture_Process(this);
    tool = new Capture_Tool(chosen_capture_tool(options.capture_tool), this);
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
    const qint64 cost = request_cost(message);
    if (waiting_requests.size() >= max_waiting_picture_requests
        || waiting_request_bytes + cost > max_waiting_request_bytes) {
        qWarning() << "prilis mnoho cekajicich snimku, zadost zahozena";
        ++health().refused_requests;
        return;
    }
    waiting_requests.push_back(message);
    waiting_request_bytes += cost;
    metrics_readings().pictures_waiting = qint64(waiting_requests.size());
    serve_waiting_requests();
}

// One capture at a time, in arrival order, only while the temperature is
// within its maximum and while the queue to the PC has room for the reply
// (taken to be as large as the last picture); the flag's return to true and
// a reply gone out call this again.
void Camera::serve_waiting_requests()
{
    if (capture->running() || waiting_requests.empty() || !tool->is_ready())
        return;
    if (!Serial->max_temperature_ok.load()) {
        if (!holding_for_temperature)
            qInfo() << "teplota prekrocena, snimek ceka";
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
    waiting_request_bytes -= request_cost(request);
    metrics_readings().pictures_waiting = qint64(waiting_requests.size());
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
    if (!remove_old_picture()) {
        reply(request, Picture_File());
        return;
    }
    const std::optional<QByteArray> command_to_do = tool->command(request);
    if (!command_to_do) {
        qWarning() << "snimek nevyfocen, odpoved nese zadost";
        ++health().pictures_failed;
        reply(request, Picture_File());
        return;
    }
    qInfo() << command_to_do->constData();
    request_in_capture = request;
    capture->start(*command_to_do, capture_time_limit_ms(request, options.capture_allowance_ms));
}

void Camera::capture_finished(Capture_Outcome outcome)
{
    const Message request = request_in_capture;
    request_in_capture = Message();
    if (!outcome.succeeded() || !tool->finish_picture()) {
        log_failed_capture(tool->name(), outcome, capture_time_limit_ms(request, options.capture_allowance_ms));
        qWarning() << "snimek nevyfocen, odpoved nese zadost";
        ++health().pictures_failed;
        reply(request, Picture_File());
    } else {
        qInfo() << "vyfoceno";
        ++health().pictures_taken;
        const Picture_File picture = open_picture();
        if (picture.is_open())
            last_picture_bytes = picture.size();
        reply(request, picture);
    }
    serve_waiting_requests();
}

// The reply is the request itself, with the picture's file as its payload;
// a capture that failed never sends its file, and the reply carries the
// request's own payload.
void Camera::reply(Message request, const Picture_File &picture)
{
    if (picture.is_open())
        request.data = QByteArray();
    request.type = 2;
    emit send_message_tcp(request, picture);
}
