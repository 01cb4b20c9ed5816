#include "3_capture/camera_listing.h"

#include "3_capture/sensor_modes.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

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

// The modes of a camera's lines below its heading, as the tool prints them:
// each pixel format ('SRGGB10_CSI2P', its first number the bit depth), then
// its sizes, each behind its rate and crop in brackets, which a long line
// may have wrapped.
std::vector<Listed_Camera::Mode> listed_modes(QString text)
{
    static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"));
    static const QRegularExpression format_or_size(QStringLiteral("'[^'\\d]*(\\d+)[^']*'\\s*:|\\b(\\d+)x(\\d+)\\b"));
    text.remove(brackets);
    std::vector<Listed_Camera::Mode> modes;
    int bit_depth = 0;
    auto found = format_or_size.globalMatch(text);
    while (found.hasNext()) {
        const QRegularExpressionMatch next = found.next();
        if (!next.captured(1).isEmpty())
            bit_depth = next.captured(1).toInt();
        else
            modes.push_back({next.captured(2).toInt(), next.captured(3).toInt(), bit_depth});
    }
    return modes;
}

} // namespace

// "N : SENSOR [WxH ...] (...)", the sensor's name up to the first blank or
// bracket, as the tool prints the camera's model; older versions leave the
// bracket's bit depth and Bayer order out.
std::optional<Listed_Camera> parse_camera_listing(const QByteArray &listing)
{
    static const QRegularExpression header(QStringLiteral("^\\s*(\\d+)\\s*:\\s*([^\\s\\[\\]]+)\\s*(?:\\[(\\d+)x(\\d+))?"));
    const QStringList lines = QString::fromLatin1(listing).split(QLatin1Char('\n'));
    int heading = -1;
    QRegularExpressionMatch camera_zero;
    int block_end = lines.size();
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = header.match(lines[i]);
        if (!match.hasMatch())
            continue;
        if (heading >= 0) {
            block_end = i;
            break;
        }
        bool number = false;
        if (match.captured(1).toInt(&number) == 0 && number) {
            heading = i;
            camera_zero = match;
        }
    }
    if (heading < 0 || camera_zero.captured(3).isEmpty())
        return std::nullopt;
    Listed_Camera camera;
    camera.sensor = camera_zero.captured(2);
    camera.width = camera_zero.captured(3).toInt();
    camera.height = camera_zero.captured(4).toInt();
    if (camera.width < 1 || camera.width > max_side_pixels || camera.height < 1 || camera.height > max_side_pixels)
        return std::nullopt;
    camera.modes = listed_modes(lines.mid(heading + 1, block_end - heading - 1).join(QLatin1Char('\n')));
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
