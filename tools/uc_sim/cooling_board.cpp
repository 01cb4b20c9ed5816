#include "cooling_board.h"

#include "3_uart_link/frame_codec.h"

#include <algorithm>
#include <cmath>

namespace {

// The four TECs do not sit at quite the same temperature.
constexpr double tec_offsets[4] = {0.0, 0.3, -0.2, 0.5};

// How far below ambient full power can pull the TECs.
constexpr double full_power_reach = 45;

double approach(double value, double target, double rate, double seconds)
{
    return target + (value - target) * std::exp(-rate * seconds);
}

Message status(quint8 type)
{
    Message record;
    record.type = type;
    return record;
}

} // namespace

Cooling_Board::Cooling_Board(const Settings &settings)
    : settings(settings)
    , mosfet(settings.ambient)
{
    for (int i = 0; i < 4; ++i)
        tec[i] = settings.ambient + tec_offsets[i];
}

double Cooling_Board::power() const
{
    return cooling_on ? duty_cycle / 255.0 : 0.0;
}

void Cooling_Board::advance(double seconds)
{
    const double fan_factor = fan_on ? 1.5 : 1.0;
    const double reachable = settings.ambient - full_power_reach * power() * (fan_on ? 1.0 : 0.7);
    const double target = cooling_on ? std::max(double(setpoint), reachable) : settings.ambient;
    const double rate = (cooling_on ? 0.05 + 0.35 * power() : 0.03) * fan_factor;
    for (int i = 0; i < 4; ++i)
        tec[i] = approach(tec[i], target + tec_offsets[i], rate, seconds);
    const double mosfet_target = settings.ambient + 35 * power() / fan_factor;
    mosfet = approach(mosfet, mosfet_target, 0.2, seconds);
}

std::optional<Message> Cooling_Board::answer(const Message &command)
{
    Message reply;
    switch (command.type) {
    case set_point_command:
        setpoint = command.target_regulated_temperature;
        reply.type = set_point_status;
        reply.target_regulated_temperature = setpoint;
        return reply;
    case cooling_command:
        cooling_on = command.cooling_on;
        reply.type = cooling_status;
        reply.cooling_on = cooling_on;
        return reply;
    case duty_cycle_command:
        duty_cycle = command.duty_cycle;
        reply.type = duty_cycle_status;
        reply.duty_cycle = duty_cycle;
        return reply;
    case fan_command:
        fan_on = command.fan_on;
        reply.type = fan_status;
        reply.fan_on = fan_on;
        return reply;
    case raw_bytes_command:
        reply.type = raw_bytes_status;
        reply.data = command.data.left(3);
        return reply;
    default:
        return std::nullopt;
    }
}

Message Cooling_Board::temperatures() const
{
    Message record = status(temperature_status);
    record.temp_tec1 = float(tec[0]);
    record.temp_tec2 = float(tec[1]);
    record.temp_tec3 = float(tec[2]);
    record.temp_tec4 = float(tec[3]);
    record.temp_mosfet = float(mosfet);
    record.measured_voltage = float(12.0 - 0.8 * power());
    return record;
}

double Cooling_Board::hottest() const
{
    return std::max({tec[0], tec[1], tec[2], tec[3], mosfet});
}

void Cooling_Board::force_over_temperature(bool forced)
{
    forced_over = forced;
}

Message Cooling_Board::over_temperature_state() const
{
    return status(reported_over ? over_temperature_status : temperature_ok_status);
}

std::optional<Message> Cooling_Board::over_temperature_change()
{
    const double hot = hottest();
    const bool over = forced_over || hot > settings.max_temperature
                      || (reported_over && hot > settings.max_temperature - settings.hysteresis);
    if (over == reported_over)
        return std::nullopt;
    reported_over = over;
    return status(over ? over_temperature_status : temperature_ok_status);
}
