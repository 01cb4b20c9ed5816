#include "console.h"

#include "3_capture/sensor_modes.h"
#include "3_capture/tool_choice.h"
#include "3_uart_link/frame_codec.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

constexpr double lowest_setpoint = -50;
constexpr double highest_setpoint = 60;
constexpr size_t max_plotted_samples = 100000;

std::optional<qint64> integer_in(const QString &text, qint64 low, qint64 high, const QString &what,
                                 QString *error)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 0);
    if (!ok || value < low || value > high) {
        *error = QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                     .arg(what).arg(low).arg(high).arg(text);
        return std::nullopt;
    }
    return value;
}

std::optional<double> decimal_in(const QString &text, double low, double high, const QString &what,
                                 QString *error)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < low || value > high) {
        *error = QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                     .arg(what).arg(low).arg(high).arg(text);
        return std::nullopt;
    }
    return value;
}

std::optional<bool> switch_state(const QString &text, const QString &what, QString *error)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    *error = QStringLiteral("%1 must be \"on\" or \"off\", not \"%2\"").arg(what, text);
    return std::nullopt;
}

bool word_count(const QStringList &words, int count, const QString &usage, QString *error)
{
    if (words.size() == count)
        return true;
    *error = QStringLiteral("usage: %1").arg(usage);
    return false;
}

} // namespace

std::optional<Message> command_record(const QStringList &words, QString *error)
{
    Message record;
    const QString command = words.value(0);
    if (command == QLatin1String("set-temperature")) {
        if (!word_count(words, 2, QStringLiteral("set-temperature DEGREES"), error))
            return std::nullopt;
        const auto degrees = decimal_in(words[1], lowest_setpoint, highest_setpoint,
                                        QStringLiteral("the set-point"), error);
        if (!degrees)
            return std::nullopt;
        record.type = set_point_command;
        record.target_regulated_temperature = float(*degrees);
    } else if (command == QLatin1String("cooling") || command == QLatin1String("fan")) {
        if (!word_count(words, 2, command + QStringLiteral(" on|off"), error))
            return std::nullopt;
        const auto on = switch_state(words[1], command, error);
        if (!on)
            return std::nullopt;
        record.type = command == QLatin1String("cooling") ? cooling_command : fan_command;
        record.cooling_on = record.type == cooling_command && *on;
        record.fan_on = record.type == fan_command && *on;
    } else if (command == QLatin1String("duty")) {
        if (!word_count(words, 2, QStringLiteral("duty 0..255"), error))
            return std::nullopt;
        const auto duty = integer_in(words[1], 0, 255, QStringLiteral("the duty cycle"), error);
        if (!duty)
            return std::nullopt;
        record.type = duty_cycle_command;
        record.duty_cycle = uint8_t(*duty);
    } else if (command == QLatin1String("raw")) {
        if (!word_count(words, 4, QStringLiteral("raw BYTE BYTE BYTE"), error))
            return std::nullopt;
        record.type = raw_bytes_command;
        record.data = QByteArray();
        for (int i = 1; i < 4; ++i) {
            const auto byte = integer_in(words[i], 0, 255, QStringLiteral("a raw byte"), error);
            if (!byte)
                return std::nullopt;
            record.data.append(char(*byte));
        }
    } else {
        *error = QStringLiteral("unknown command \"%1\"").arg(command);
        return std::nullopt;
    }
    return record;
}

std::optional<int> answer_type(int command_type)
{
    switch (command_type) {
    case set_point_command:
        return set_point_status;
    case cooling_command:
        return cooling_status;
    case duty_cycle_command:
        return duty_cycle_status;
    case fan_command:
        return fan_status;
    case raw_bytes_command:
        return raw_bytes_status;
    default:
        return std::nullopt;
    }
}

namespace {

// U+2212 MINUS SIGN: a number's own minus, which no option starts with.
const QChar minus_sign(0x2212);

bool looks_negative(const QString &argument)
{
    return argument.size() >= 2 && argument.at(0) == QLatin1Char('-')
           && (argument.at(1).isDigit() || (argument.at(1) == QLatin1Char('.') && argument.size() > 2));
}

} // namespace

QStringList protect_negative_numbers(const QStringList &arguments, const QStringList &options_with_values)
{
    QStringList protected_arguments;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString previous = i > 0 ? arguments.at(i - 1) : QString();
        const bool is_a_value = previous.startsWith(QLatin1Char('-')) && !previous.contains(QLatin1Char('='))
                                && options_with_values.contains(previous.mid(previous.startsWith(QLatin1String("--")) ? 2 : 1));
        if (i > 0 && looks_negative(arguments.at(i)) && !is_a_value)
            protected_arguments.append(minus_sign + arguments.at(i).mid(1));
        else
            protected_arguments.append(arguments.at(i));
    }
    return protected_arguments;
}

QString unprotected(const QString &argument)
{
    return argument.startsWith(minus_sign) ? QLatin1Char('-') + argument.mid(1) : argument;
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

std::optional<QSize> camera_picture_size(qint64 payload_bytes, QString *error)
{
    QStringList known;
    for (const Camera_Model &camera : camera_models) {
        const qint64 bytes = padded_picture_bytes(camera.width, camera.height);
        if (payload_bytes == bytes)
            return QSize(camera.width, camera.height);
        known.append(QStringLiteral("%1 %2x%3: %4").arg(QLatin1String(camera.sensor)).arg(camera.width)
                         .arg(camera.height).arg(bytes));
    }
    *error = QStringLiteral("the picture's %1 bytes fit no known camera's picture (%2); give its --width and "
                            "--height, or keep the bytes with --raw")
                 .arg(payload_bytes).arg(known.join(QStringLiteral(", ")));
    return std::nullopt;
}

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

namespace {

// A file that is not there yet is where its folder is, if that is there.
QString canonical_file_path(const QString &name)
{
    const QFileInfo file(name);
    if (file.exists())
        return file.canonicalFilePath();
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : folder + QLatin1Char('/') + file.fileName();
}

} // namespace

bool same_file(const QString &first, const QString &second)
{
    return canonical_file_path(first) == canonical_file_path(second);
}

std::optional<QImage> picture_image(const QByteArray &raw, int width, int height, QString *error)
{
    if (width <= 0 || height <= 0 || width > capture_limits::max_picture_side || height > capture_limits::max_picture_side) {
        *error = QStringLiteral("a picture of %1x%2 pixels is not possible").arg(width).arg(height);
        return std::nullopt;
    }
    const long long expected = padded_picture_bytes(width, height);
    if (raw.size() != expected) {
        *error = QStringLiteral("the picture has %1 bytes, but %2x%3 padded to %4x%5 needs %6")
                     .arg(raw.size()).arg(width).arg(height).arg(padded_width(width))
                     .arg(padded_height(height)).arg(expected);
        return std::nullopt;
    }
    const int stride = 3 * padded_width(width);
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::copy_n(raw.constData() + qint64(y) * stride, 3 * width, reinterpret_cast<char *>(image.scanLine(y)));
    return image;
}

namespace {

QString record_line(const Message &r, const QDateTime &time)
{
    const QString at = time.toString(QStringLiteral("HH:mm:ss.zzz"));
    const auto number = [](float value) { return QString::number(double(value), 'f', 2); };
    const auto on_off = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    switch (r.type) {
    case picture_reply_type:
        return QStringLiteral("%1  picture          %2 bytes").arg(at).arg(r.data.size());
    case temperature_status:
        return QStringLiteral("%1  temperatures     TEC %2 %3 %4 %5 °C  MOSFET %6 °C  %7 V")
            .arg(at, number(r.temp_tec1), number(r.temp_tec2), number(r.temp_tec3), number(r.temp_tec4),
                 number(r.temp_mosfet), number(r.measured_voltage));
    case set_point_status:
        return QStringLiteral("%1  set-point        %2 °C").arg(at, number(r.target_regulated_temperature));
    case cooling_status:
        return QStringLiteral("%1  cooling          %2").arg(at, on_off(r.cooling_on));
    case duty_cycle_status:
        return QStringLiteral("%1  duty cycle       %2").arg(at).arg(r.duty_cycle);
    case fan_status:
        return QStringLiteral("%1  fan              %2").arg(at, on_off(r.fan_on));
    case over_temperature_status:
        return QStringLiteral("%1  OVER-TEMPERATURE pictures held back").arg(at);
    case raw_bytes_status:
        return QStringLiteral("%1  raw bytes        %2").arg(at, QString::fromLatin1(r.data.toHex(' ')));
    case temperature_ok_status:
        return QStringLiteral("%1  temperature ok   pictures allowed").arg(at);
    default:
        return QStringLiteral("%1  type %2").arg(at).arg(r.type);
    }
}

} // namespace

QString describe_record(const Message &record, const QDateTime &time, bool from_backlog)
{
    const QString line = record_line(record, time);
    return from_backlog ? line + QStringLiteral("  (backlog)") : line;
}

std::optional<Telemetry::Sample> Telemetry::update(const Message &r, const QDateTime &time, bool from_backlog)
{
    if (!start.isValid())
        start = time;
    switch (r.type) {
    case temperature_status:
        state.tec[0] = r.temp_tec1;
        state.tec[1] = r.temp_tec2;
        state.tec[2] = r.temp_tec3;
        state.tec[3] = r.temp_tec4;
        state.mosfet = r.temp_mosfet;
        state.voltage = r.measured_voltage;
        break;
    case set_point_status:
        state.setpoint = r.target_regulated_temperature;
        state.setpoint_known = true;
        break;
    case cooling_status:
        state.cooling_on = r.cooling_on;
        state.cooling_known = true;
        break;
    case duty_cycle_status:
        state.duty_cycle = r.duty_cycle;
        state.duty_known = true;
        break;
    case fan_status:
        state.fan_on = r.fan_on;
        state.fan_known = true;
        break;
    case over_temperature_status:
    case temperature_ok_status:
        state.over_temperature = r.type == over_temperature_status;
        state.over_temperature_known = true;
        break;
    default:
        return std::nullopt;
    }
    temperatures_known = temperatures_known || r.type == temperature_status;
    if (!temperatures_known)
        return std::nullopt;
    state.seconds = start.msecsTo(time) / 1000.0;
    state.from_backlog = from_backlog;
    // A long session keeps every other sample rather than all of them.
    if (history.size() >= max_plotted_samples) {
        for (size_t i = 0; i < history.size() / 2; ++i)
            history[i] = history[2 * i];
        history.resize(history.size() / 2);
    }
    history.push_back(state);
    return state;
}

QString Telemetry::csv_header()
{
    return QStringLiteral(
        "time,tec1,tec2,tec3,tec4,mosfet,voltage,setpoint,cooling,fan,duty,over_temperature,backlog");
}

QString Telemetry::csv_row(const Sample &s, const QDateTime &time)
{
    const auto known = [](bool is_known, const QString &value) { return is_known ? value : QString(); };
    QStringList fields{time.toString(Qt::ISODateWithMs)};
    for (float value : {s.tec[0], s.tec[1], s.tec[2], s.tec[3], s.mosfet, s.voltage})
        fields.append(QString::number(double(value), 'g', 6));
    fields << known(s.setpoint_known, QString::number(double(s.setpoint), 'g', 6))
           << known(s.cooling_known, QString::number(s.cooling_on)) << known(s.fan_known, QString::number(s.fan_on))
           << known(s.duty_known, QString::number(s.duty_cycle))
           << known(s.over_temperature_known, QString::number(s.over_temperature))
           << QString::number(s.from_backlog);
    return fields.join(QLatin1Char(','));
}

QImage Telemetry::plot() const
{
    const QSize size(1000, 580);
    const QRect area(80, 40, 730, 460);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    double low = 0, high = 30, end = 1;
    for (const Sample &s : history) {
        for (float value : {s.tec[0], s.tec[1], s.tec[2], s.tec[3], s.mosfet}) {
            low = std::min(low, double(value));
            high = std::max(high, double(value));
        }
        if (s.setpoint_known) {
            low = std::min(low, double(s.setpoint));
            high = std::max(high, double(s.setpoint));
        }
        end = std::max(end, s.seconds);
    }
    low = std::floor(low / 5) * 5 - 5;
    high = std::ceil(high / 5) * 5 + 5;
    const auto point = [&](double seconds, double value) {
        return QPointF(area.left() + area.width() * seconds / end,
                       area.bottom() - area.height() * (value - low) / (high - low));
    };

    painter.setPen(QColor(220, 220, 220));
    for (double value = low; value <= high; value += 5) {
        painter.drawLine(point(0, value), point(end, value));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, point(0, value).y() - 8, area.left() - 8, 16), Qt::AlignRight, QString::number(value));
        painter.setPen(QColor(220, 220, 220));
    }
    painter.setPen(Qt::black);
    painter.drawRect(area);
    const double tick = end > 120 ? std::ceil(end / 600) * 60 : (end > 20 ? 10 : (end > 5 ? 2 : 1));
    for (double t = 0; t <= end; t += tick) {
        const QPointF at = point(t, low);
        painter.drawLine(at, at + QPointF(0, 5));
        painter.drawText(QRectF(at.x() - 30, at.y() + 6, 60, 16), Qt::AlignCenter, QString::number(t));
    }
    painter.drawText(QRect(area.left(), area.bottom() + 26, area.width(), 20), Qt::AlignCenter,
                     QStringLiteral("time since the first record (s), %1 s in all").arg(end, 0, 'f', 1));
    painter.drawText(QRect(area.left(), 8, area.width(), 24), Qt::AlignCenter, QStringLiteral("pellucam telemetry"));
    painter.save();
    painter.translate(14, area.center().y());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, -10, area.height(), 20), Qt::AlignCenter,
                     QStringLiteral("temperature (°C)"));
    painter.restore();

    // The four TEC lines often lie on top of each other: each has its own
    // colour, its own dash and its own width, so that they can be told apart
    // where they coincide, in print too.
    struct Series
    {
        QString name;
        QColor colour;
        Qt::PenStyle style;
        std::function<double(const Sample &)> value;
    };
    QVector<Series> series;
    const QColor tec_colours[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(148, 103, 189), QColor(23, 190, 207)};
    const Qt::PenStyle tec_styles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    for (int i = 0; i < 4; ++i)
        series.append({QStringLiteral("TEC %1").arg(i + 1), tec_colours[i], tec_styles[i],
                       [i](const Sample &s) { return s.tec[i]; }});
    series.append({QStringLiteral("MOSFET"), QColor(255, 127, 14), Qt::SolidLine, [](const Sample &s) { return s.mosfet; }});
    series.append({QStringLiteral("set-point"), QColor(214, 39, 40), Qt::DashDotDotLine,
                   [](const Sample &s) { return s.setpoint; }});

    for (int i = 0; i < series.size(); ++i) {
        // The set-point is drawn from the moment the board first reports it.
        const bool is_setpoint = i == 5;
        QPainterPath path;
        for (const Sample &sample : history) {
            if ((is_setpoint && !sample.setpoint_known) || sample.from_backlog)
                continue;
            const QPointF p = point(sample.seconds, series[i].value(sample));
            path.elementCount() == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        // Each TEC drawn a little narrower than the one before, on top of it.
        const double width = is_setpoint ? 2.5 : (i < 4 ? 4.4 - 0.9 * i : 1.8);
        painter.setPen(QPen(series[i].colour, width, series[i].style));
        painter.drawPath(path);
        const int y = area.top() + 10 + 24 * i;
        painter.drawLine(area.right() + 16, y, area.right() + 46, y);
        painter.setPen(Qt::black);
        painter.drawText(area.right() + 54, y + 5, series[i].name);
    }
    draw_backlog(painter, point, area, area.top() + 10 + 24 * series.size());
    return image;
}

// Records kept while the PC was away all arrive at the connection: their
// temperatures stand as grey dots in a band there, not on the lines.
void Telemetry::draw_backlog(QPainter &painter, const std::function<QPointF(double, double)> &point,
                             const QRect &area, int legend_y) const
{
    const int legend_x = area.right() + 16;
    const QColor backlog_grey(120, 120, 120);
    bool any = false;
    for (const Sample &sample : history) {
        if (!sample.from_backlog)
            continue;
        any = true;
        const double x = point(sample.seconds, 0).x();
        painter.fillRect(QRectF(x - 4, area.top(), 8, area.height()),
                         QColor(160, 160, 160, 50));
        painter.setPen(Qt::NoPen);
        painter.setBrush(backlog_grey);
        for (float value : {sample.tec[0], sample.tec[1], sample.tec[2], sample.tec[3], sample.mosfet})
            painter.drawEllipse(QPointF(x, point(sample.seconds, double(value)).y()), 2.5, 2.5);
    }
    if (!any)
        return;
    painter.setBrush(backlog_grey);
    painter.drawEllipse(QPointF(legend_x + 15, legend_y), 3, 3);
    painter.setPen(Qt::black);
    painter.drawText(legend_x + 38, legend_y + 5, QStringLiteral("backlog"));
    painter.drawText(legend_x + 38, legend_y + 21, QStringLiteral("(no own time)"));
}
