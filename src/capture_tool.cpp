#include "capture_tool.h"

#include "camera.h"
#include "sensor_modes.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <sys/wait.h>

const char unpadded_picture_file[] = "output-unpadded.rgb";

namespace {

const char listing_file[] = "camera-list.txt";
const char picture_file[] = "output.rgb";
constexpr int max_side_pixels = 16384;

bool is_rpicam(const QString &program)
{
    return program != QLatin1String("raspiyuv");
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// The legacy -100..100 scale, 0 the default, to the tool's 0.0 and up, 1.0
// the default: -100 is the least, 100 twice the default.
QString level(qint8 legacy)
{
    return number(1 + legacy / 100.0);
}

std::optional<Listed_Camera::Mode> sensor_mode_matching(const Listed_Camera &camera, const Sensor_Mode &readout)
{
    std::optional<Listed_Camera::Mode> best;
    for (const Listed_Camera::Mode &mode : camera.modes) {
        if (mode.width != readout.width || mode.height != readout.height)
            continue;
        if (!best || mode.bit_depth == readout.bit_depth
            || (best->bit_depth != readout.bit_depth && mode.bit_depth > best->bit_depth))
            best = mode;
    }
    return best;
}

bool remove_file(const char *name)
{
    QFile old(QString::fromLatin1(name));
    if (!old.exists() || old.remove())
        return true;
    qWarning().noquote() << "nelze smazat stary" << name + QLatin1Char(':') << old.errorString();
    return false;
}

QString listing_failure(const Capture_Outcome &outcome)
{
    if (!outcome.started)
        return QStringLiteral("nelze spustit");
    if (outcome.timed_out)
        return QStringLiteral("neskoncil do %1 ms").arg(camera_listing_time_limit_ms);
    if (WIFEXITED(outcome.wait_status))
        return QStringLiteral("skoncil s chybou %1").arg(WEXITSTATUS(outcome.wait_status));
    return QStringLiteral("ukoncen signalem %1").arg(WTERMSIG(outcome.wait_status));
}

} // namespace

std::optional<Listed_Camera> parse_camera_listing(const QByteArray &listing)
{
    static const QRegularExpression header(QStringLiteral("^\\s*(\\d+)\\s*:\\s*([A-Za-z0-9_]+)\\s*\\[(\\d+)x(\\d+)"));
    static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"));
    static const QRegularExpression format(QStringLiteral("'S[A-Z]{4}(\\d+)[A-Za-z0-9_]*'\\s*:"));
    static const QRegularExpression size(QStringLiteral("\\b(\\d+)x(\\d+)\\b"));
    std::optional<Listed_Camera> camera;
    int bit_depth = 0;
    for (const QString &line : QString::fromLatin1(listing).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch first = header.match(line);
        if (first.hasMatch()) {
            if (camera)
                break;
            camera = Listed_Camera();
            camera->sensor = first.captured(2);
            camera->width = first.captured(3).toInt();
            camera->height = first.captured(4).toInt();
            continue;
        }
        if (!camera)
            continue;
        QString rest = line;
        rest.remove(brackets);
        const QRegularExpressionMatch named = format.match(rest);
        if (named.hasMatch()) {
            bit_depth = named.captured(1).toInt();
            rest = rest.mid(named.capturedEnd());
        }
        auto sizes = size.globalMatch(rest);
        while (sizes.hasNext()) {
            const QRegularExpressionMatch found = sizes.next();
            camera->modes.push_back({found.captured(1).toInt(), found.captured(2).toInt(), bit_depth});
        }
    }
    if (camera && (camera->width < 1 || camera->width > max_side_pixels || camera->height < 1
                   || camera->height > max_side_pixels))
        return std::nullopt;
    return camera;
}

Mode_Mapping map_sensor_mode(const Listed_Camera &camera, int legacy_mode, Listed_Camera::Mode *mode)
{
    if (legacy_mode == 0)
        return Mode_Mapping::automatic;
    const Camera_Model *model = camera_model(camera.sensor.toLatin1().constData());
    if (!model)
        return Mode_Mapping::left_to_tool;
    if (legacy_mode >= model->mode_count)
        return Mode_Mapping::lacking;
    const std::optional<Listed_Camera::Mode> found = sensor_mode_matching(camera, model->modes[legacy_mode]);
    if (!found)
        return Mode_Mapping::left_to_tool;
    *mode = *found;
    return Mode_Mapping::mapped;
}

QString rpicam_command(const QString &program, const Message &request, const Listed_Camera &camera)
{
    QString command = program + QStringLiteral(" -n -t 1 --immediate -e rgb -o ") + QLatin1String(unpadded_picture_file);
    command += QStringLiteral(" --awbgains ") + number(request.white_balance / 256.0) + QLatin1Char(',')
               + number(request.black_balance / 256.0);
    command += QStringLiteral(" --shutter ") + QString::number(request.exposure_time);
    command += QStringLiteral(" --gain ") + QString::number(int(request.analog_gain) * int(request.digital_gain));
    command += QStringLiteral(" --contrast ") + level(request.contrast);
    command += QStringLiteral(" --saturation ") + level(request.saturation);
    Listed_Camera::Mode mode {};
    if (map_sensor_mode(camera, request.mode, &mode) == Mode_Mapping::mapped)
        command += QStringLiteral(" --mode %1:%2:%3").arg(mode.width).arg(mode.height).arg(mode.bit_depth);
    command += QStringLiteral(" --width %1 --height %2").arg(camera.width).arg(camera.height);
    if (request.hflip)
        command += QStringLiteral(" --hflip");
    if (request.vflip)
        command += QStringLiteral(" --vflip");
    return command;
}

bool pad_picture(const QString &from, const QString &to, int width, int height, QString *error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(from, in.errorString());
        return false;
    }
    const qint64 row_bytes = 3LL * width;
    if (in.size() != row_bytes * height) {
        *error = QStringLiteral("%1 ma %2 bajtu, snimek %3x%4 jich ma %5")
                     .arg(from).arg(in.size()).arg(width).arg(height).arg(row_bytes * height);
        return false;
    }
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("%1: %2").arg(to, out.errorString());
        return false;
    }
    const qint64 padded_row_bytes = 3LL * padded_width(width);
    const int rows_at_a_time = int(qMax<qint64>(1, padding_buffer_bytes / padded_row_bytes));
    QByteArray buffer(int(padded_row_bytes * rows_at_a_time), '\0');
    for (int row = 0; row < padded_height(height); row += rows_at_a_time) {
        const int rows = qMin(rows_at_a_time, padded_height(height) - row);
        for (int i = 0; i < rows; ++i) {
            char *line = buffer.data() + i * padded_row_bytes;
            if (row + i < height && in.read(line, row_bytes) != row_bytes) {
                *error = QStringLiteral("%1: %2").arg(from, in.errorString());
                return false;
            }
            if (row + i >= height)
                std::fill_n(line, row_bytes, '\0');
        }
        if (out.write(buffer.constData(), padded_row_bytes * rows) != padded_row_bytes * rows) {
            *error = QStringLiteral("%1: %2").arg(to, out.errorString());
            return false;
        }
    }
    if (!out.flush()) {
        *error = QStringLiteral("%1: %2").arg(to, out.errorString());
        return false;
    }
    return true;
}

QString chosen_capture_tool(const QString &choice)
{
    if (choice != QLatin1String("auto"))
        return choice;
    for (const char *program : {"raspiyuv", "rpicam-still", "libcamera-still"}) {
        if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            qInfo() << "nastroj pro snimky zvolen:" << program;
            return QString::fromLatin1(program);
        }
    }
    qWarning() << "zadny nastroj pro snimky neni v PATH, zkusi se raspiyuv";
    return QStringLiteral("raspiyuv");
}

Capture_Tool::Capture_Tool(const QString &program, QObject *parent)
    : QObject(parent)
    , program(program)
{
    if (!is_rpicam(program))
        return;
    listing_process = new Capture_Process(this);
    connect(listing_process, &Capture_Process::finished, this, &Capture_Tool::listing_finished);
    start_listing();
}

bool Capture_Tool::is_ready()
{
    if (listing == Listing::failed && since_failed_listing.elapsed() >= camera_listing_retry_ms)
        start_listing();
    return listing != Listing::running;
}

void Capture_Tool::start_listing()
{
    listing = Listing::running;
    const QByteArray command = program.toLatin1() + " --list-cameras > " + listing_file + " 2>&1";
    listing_process->start(command, camera_listing_time_limit_ms);
}

void Capture_Tool::listing_finished(Capture_Outcome outcome)
{
    QFile file(QString::fromLatin1(listing_file));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(max_camera_listing_bytes) : QByteArray();
    file.close();
    file.remove();
    const std::optional<Listed_Camera> found = outcome.succeeded() ? parse_camera_listing(text) : std::nullopt;
    QString why;
    if (!outcome.succeeded())
        why = listing_failure(outcome);
    else if (!found)
        why = QStringLiteral("zadna kamera");
    else if (padded_picture_bytes(found->width, found->height) > max_picture_bytes)
        why = QStringLiteral("snimek %1x%2 je prilis velky").arg(found->width).arg(found->height);
    if (!why.isEmpty()) {
        qWarning().noquote() << "nelze zjistit kameru:" << program << "--list-cameras" << why;
        listing = Listing::failed;
        since_failed_listing.start();
    } else {
        camera = *found;
        qInfo().noquote() << "kamera:" << camera.sensor << QStringLiteral("%1x%2,").arg(camera.width).arg(camera.height)
                          << "rezimu snimace" << camera.modes.size();
        listing = Listing::known;
    }
    emit ready();
}

std::optional<QByteArray> Capture_Tool::command(const Message &request)
{
    if (!is_rpicam(program))
        return capture_command(request).toLatin1();
    if (listing != Listing::known) {
        qWarning().noquote() << "kamera neznama, snimek nevyfocen";
        return std::nullopt;
    }
    Listed_Camera::Mode mode {};
    switch (map_sensor_mode(camera, request.mode, &mode)) {
    case Mode_Mapping::lacking:
        qWarning().noquote() << "rezim snimace" << request.mode << "kamera" << camera.sensor << "nema";
        return std::nullopt;
    case Mode_Mapping::left_to_tool:
        qInfo().noquote() << "rezim snimace" << request.mode << "nema obdobu mezi rezimy kamery, vybere jej"
                          << program;
        break;
    case Mode_Mapping::mapped:
    case Mode_Mapping::automatic:
        break;
    }
    if (!remove_file(unpadded_picture_file))
        return std::nullopt;
    return rpicam_command(program, request, camera).toLatin1();
}

bool Capture_Tool::finish_picture()
{
    if (!is_rpicam(program))
        return true;
    QString error;
    const bool padded = pad_picture(QString::fromLatin1(unpadded_picture_file), QString::fromLatin1(picture_file),
                                    camera.width, camera.height, &error);
    QFile::remove(QString::fromLatin1(unpadded_picture_file));
    if (!padded) {
        qWarning().noquote() << "nelze doplnit snimek na rozlozeni raspiyuv:" << error;
        QFile::remove(QString::fromLatin1(picture_file));
    }
    return padded;
}
