#include "camera.h"

#include "com_serial.h"

#include <QDebug>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <sys/wait.h>

namespace {

const char picture_file[] = "output.rgb";

QString gain(quint16 units_of_1_256)
{
    return QString::number(units_of_1_256 / 256.0, 'g', 6);
}

// Only a new picture may go back: a file left by an earlier one must go first.
bool remove_old_picture()
{
    QFile old(QString::fromLatin1(picture_file));
    if (!old.exists() || old.remove())
        return true;
    qDebug() << "nelze smazat stary" << picture_file << old.errorString();
    return false;
}

void log_failed_capture(int status)
{
    if (status == -1)
        qDebug() << "raspiyuv nelze spustit";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        qDebug() << "raspiyuv skoncil s chybou" << WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        qDebug() << "raspiyuv ukoncen signalem" << WTERMSIG(status);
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

Camera::Camera(const Network &network, const QString &serial_device, QObject *parent)
    : QObject(parent)
{
    register_message_type();
    thread_tcp = new QThread(this);
    Tcp = new Com_Tcp(network);
    thread_serial = new QThread(this);
    Serial = new Com_Serial(serial_device);
    Tcp->moveToThread(thread_tcp);
    Serial->moveToThread(thread_serial);

    connect(Tcp, &Com_Tcp::render_new_image, this, &Camera::take_picture);
    connect(this, &Camera::send_message_tcp, Tcp, &Com_Tcp::send_message_to_pc);
    connect(Serial, &Com_Serial::send_message_from_uC, Tcp, &Com_Tcp::send_message_to_pc);
    connect(Tcp, &Com_Tcp::send_message_to_uC_signal, Serial, &Com_Serial::send_message_to_uC);
    connect(Serial, &Com_Serial::max_temperature_ok_restored, this, &Camera::serve_waiting_requests);

    thread_tcp->start();
    thread_serial->start();
}

Camera::~Camera()
{
    for (QThread *thread : {thread_tcp, thread_serial}) {
        thread->quit();
        thread->wait();
    }
}

void Camera::take_picture(Message message)
{
    if (waiting_requests.size() >= max_waiting_picture_requests) {
        qDebug() << "prilis mnoho cekajicich snimku, zadost zahozena";
        return;
    }
    waiting_requests.push_back(message);
    serve_waiting_requests();
}

// Requests are served in arrival order, and only while the temperature is
// within its maximum; the flag's return to true calls this again.
void Camera::serve_waiting_requests()
{
    while (!waiting_requests.empty()) {
        if (!Serial->max_temperature_ok.load()) {
            qDebug() << "teplota prekrocena, snimek ceka";
            return;
        }
        Message request = waiting_requests.front();
        waiting_requests.pop_front();
        capture(request);
    }
}

void Camera::capture(Message message)
{
    if (remove_old_picture()) {
        const QByteArray command_to_do = capture_command(message).toLatin1();
        qDebug() << command_to_do.constData();
        const int status = std::system(command_to_do.constData());
        if (status != 0)
            log_failed_capture(status);
        qDebug() << "vyfoceno";
        QFile file(QString::fromLatin1(picture_file));
        if (file.open(QIODevice::ReadOnly))
            message.data = file.readAll();
        else
            qDebug() << "nelze otevrit output.rgb";
    }
    message.type = 2;
    emit send_message_tcp(message);
}
