/*
 * Folds the device's records, each of which tells a part of the cooling system's state, into
 * complete samples. update overwrites the reported part of state, stamps it and appends a copy to
 * history, so values not in the record carry over from earlier ones. The CSV functions format such
 * a sample without touching the session.
 */
#include "telemetry.h"

#include "3_uart_link/frame_codec.h"

#include <QStringList>

namespace {

// Far more than a plot's width shows: a longer session keeps every other
// sample rather than all of them.
constexpr size_t max_plotted_samples = 100000;

} // namespace

std::optional<Telemetry::Sample> Telemetry::update(const Message &r, const QDateTime &time, bool from_backlog)
{
    // The first record of whatever type sets time zero, even one that makes no sample.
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
    // The temperatures have no known flags of their own, so no sample leaves before they are real.
    // A set-point that comes earlier is kept in state and shows in the first sample after.
    if (!temperatures_known)
        return std::nullopt;
    state.seconds = start.msecsTo(time) / 1000.0;
    state.from_backlog = from_backlog;
    // Halving in place is sound because 2 * i is never behind i. At 100000 samples, numbers 0, 2,
    // 4 and so on move to the front and 50000 remain, so after several halvings the oldest stretch
    // is the sparsest.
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
    // The order must match csv_header; flags are written as 0 or 1.
    fields << known(s.setpoint_known, QString::number(double(s.setpoint), 'g', 6))
           << known(s.cooling_known, QString::number(s.cooling_on)) << known(s.fan_known, QString::number(s.fan_on))
           << known(s.duty_known, QString::number(s.duty_cycle))
           << known(s.over_temperature_known, QString::number(s.over_temperature))
           << QString::number(s.from_backlog);
    return fields.join(QLatin1Char(','));
}
