#include "3_uart_link/last_temperatures.h"

#include <atomic>
#include <limits>

namespace {

// NaN until reported.
struct Last_Temperatures
{
    Last_Temperatures()
    {
        for (std::atomic<float> &value : values)
            value.store(std::numeric_limits<float>::quiet_NaN());
    }
    std::array<std::atomic<float>, temperature_frame_field_count> values;
};

std::array<std::atomic<float>, temperature_frame_field_count> &temperatures()
{
    static Last_Temperatures last;
    return last.values;
}

} // namespace

void note_temperature_frame(const QByteArray &frame, const Message &status)
{
    for (int i = 0; i < temperature_frame_floats_in(frame.size()); ++i)
        temperatures()[size_t(i)] = status.*temperature_frame_fields[size_t(i)].field;
}

std::array<float, temperature_frame_field_count> last_temperature_frame()
{
    std::array<float, temperature_frame_field_count> last;
    for (size_t i = 0; i < last.size(); ++i)
        last[i] = temperatures()[i];
    return last;
}
