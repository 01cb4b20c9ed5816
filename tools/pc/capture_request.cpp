#include "capture_request.h"

#include "number_words.h"

#include "3_capture/sensor_modes.h"
#include "3_capture/tool_choice.h"

#include <QStringList>

#include <cmath>

std::optional<Message> capture_record(const Capture_Settings &settings, QString *error)
{
    using namespace capture_limits;
    const auto white = decimal_in(settings.white_gain, 0, max_white_balance_gain, QStringLiteral("the red gain"), error);
    if (!white)
        return std::nullopt;
    const auto blue = decimal_in(settings.blue_gain, 0, max_white_balance_gain, QStringLiteral("the blue gain"), error);
    if (!blue)
        return std::nullopt;
    const auto shutter = integer_in(settings.shutter_us, 0, max_shutter_us, QStringLiteral("the shutter time"), error);
    if (!shutter)
        return std::nullopt;
    const auto analog = integer_in(settings.analog_gain, min_analog_gain, capture_limits::max_analog_gain,
                                   QStringLiteral("the analog gain"), error);
    if (!analog)
        return std::nullopt;
    const auto digital = integer_in(settings.digital_gain, min_digital_gain, capture_limits::max_digital_gain,
                                    QStringLiteral("the digital gain"), error);
    if (!digital)
        return std::nullopt;
    const auto contrast = integer_in(settings.contrast, min_level, max_level, QStringLiteral("the contrast"), error);
    if (!contrast)
        return std::nullopt;
    const auto saturation = integer_in(settings.saturation, min_level, max_level, QStringLiteral("the saturation"), error);
    if (!saturation)
        return std::nullopt;
    const auto mode = integer_in(settings.mode, 0, sensor_mode_count - 1, QStringLiteral("the sensor mode"), error);
    if (!mode)
        return std::nullopt;
    Message request;
    request.type = picture_request_type;
    request.white_balance = quint16(std::lround(*white * white_balance_units_per_gain));
    request.black_balance = quint16(std::lround(*blue * white_balance_units_per_gain));
    request.exposure_time = quint32(*shutter);
    request.analog_gain = quint8(*analog);
    request.digital_gain = quint8(*digital);
    request.contrast = qint8(*contrast);
    request.saturation = qint8(*saturation);
    request.mode = quint8(*mode);
    request.hflip = settings.hflip;
    request.vflip = settings.vflip;
    return request;
}

int picture_wait_ms(const Message &request)
{
    return longest_capture_time_limit_ms(request, default_capture_allowance_ms) + picture_transfer_margin_ms;
}

QString sensor_mode_table()
{
    QStringList rows;
    for (const Camera_Model &camera : camera_models) {
        rows.append(QStringLiteral("  %1 (%2): pictures of %3x%4, modes 0 to %5")
                        .arg(QLatin1String(camera.sensor), QLatin1String(camera.name))
                        .arg(camera.width).arg(camera.height).arg(camera.mode_count - 1));
        QStringList modes{QStringLiteral("0 automatic")};
        for (int mode = 1; mode < camera.mode_count; ++mode)
            modes.append(QStringLiteral("%1 %2x%3").arg(mode).arg(camera.modes[mode].width).arg(camera.modes[mode].height));
        rows.append(QStringLiteral("    ") + modes.join(QStringLiteral(", ")));
    }
    return rows.join(QLatin1Char('\n'));
}
