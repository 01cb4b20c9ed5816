#include "3_uart_link/over_temperature.h"

#include "3_uart_link/frame_codec.h"

#include <QDebug>

Over_Temperature_Episode::Change Over_Temperature_Episode::follow(const Message &status)
{
    if (status.type == temperature_status) {
        last_temperatures = status;
        temperatures_known = true;
    } else if (status.type == over_temperature_status && !over) {
        over = true;
        since_start.start();
        if (temperatures_known)
            qWarning() << "teplota prekrocena, uC hlasi prehrati; posledni teploty TEC" << last_temperatures.temp_tec1
                       << last_temperatures.temp_tec2 << last_temperatures.temp_tec3 << last_temperatures.temp_tec4
                       << "MOSFET" << last_temperatures.temp_mosfet;
        else
            qWarning() << "teplota prekrocena, uC hlasi prehrati; teploty zatim nehlaseny";
        return Change::started;
    } else if (status.type == temperature_ok_status && over) {
        over = false;
        lasted = since_start.elapsed();
        return Change::ended;
    }
    return Change::none;
}
