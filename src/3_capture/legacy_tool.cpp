/*
 * Turns a picture request into one raspiyuv run. Before a run the last picture is cleared away,
 * and the command line goes out paired with its time limit; after it the tool's file is opened as
 * it stands, its rows being padded already. The time limit is a free function too, since
 * longest_capture_time_limit_ms() asks for it without a tool object.
 */
#include "3_capture/legacy_tool.h"

namespace {

// The white-balance gains as printf's %g gives them, with a point whatever
// the locale.
QString gain(quint16 units_of_1_256)
{
    // 384 gives 1.5 and 256 gives 1; dividing by a whole 256 would cut 1.5 down to 1.
    return QString::number(units_of_1_256 / 256.0, 'g', 6);
}

} // namespace

QString capture_command(const Message &request)
{
    QString command = QStringLiteral("%1 -rgb -n -t 1 -o %2 -ex off -fli off -drc off")
                          .arg(QLatin1String(legacy_tool_name), QLatin1String(picture_file_name));
    // -awbg takes the red gain, then the blue, so white_balance travels as the first and
    // black_balance as the second, whatever their names say.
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

int legacy_capture_time_limit_ms(const Message &request, int allowance_ms)
{
    return frames_time_limit_ms(request, legacy_frames_per_still, legacy_longest_shutter_us, allowance_ms);
}

Legacy_Tool::Legacy_Tool(int allowance_ms, QObject *parent)
    : Capture_Tool(QString::fromLatin1(legacy_tool_name), allowance_ms, parent)
{
}

std::optional<Capture_Run> Legacy_Tool::prepare(const Message &request)
{
    // An old picture left in place could pass for this run's, so without its removal there is no
    // run.
    if (!remove_left_over(picture_file_name))
        return std::nullopt;
    return Capture_Run{capture_command(request).toLatin1(), time_limit_ms(request)};
}

int Legacy_Tool::time_limit_ms(const Message &request) const
{
    return legacy_capture_time_limit_ms(request, allowance_ms);
}

Picture_File Legacy_Tool::written_picture(QString *failure)
{
    return open_picture(failure);
}
