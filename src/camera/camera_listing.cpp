#include "camera/camera_listing.h"

#include "camera/sensor_modes.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr int max_side_pixels = 16384;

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
