/*
 * Words a record as one console line: the time, a label in a fixed column, then the value that the
 * record's type calls for. The backlog mark goes on at the end, after record_line has done its
 * work, so the columns line up with or without it.
 */
#include "record_text.h"

#include "3_uart_link/frame_codec.h"

namespace {

QString record_line(const Message &r, const QDateTime &time)
{
    const QString at = time.toString(QStringLiteral("HH:mm:ss.zzz"));
    // Fixed at two decimals: 21.456 becomes "21.46" and 5 becomes "5.00".
    const auto number = [](float value) { return QString::number(double(value), 'f', 2); };
    const auto on_off = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    switch (r.type) {
    case picture_reply_type:
        // A picture is told by its size, as its bytes would flood the console.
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
    // A type without a wording still gets a line with its number, so that it does not pass unseen.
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
