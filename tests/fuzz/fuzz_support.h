#ifndef PELLUCAM_FUZZ_SUPPORT_H
#define PELLUCAM_FUZZ_SUPPORT_H

// What the fuzz targets share: the input as Qt sees it, a quiet log, and a
// check that stops the run on a wrong answer as libFuzzer expects.

#include "2_record/message.h"

#include <QByteArray>
#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline QByteArray fuzz_bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// The daemon logs what it parses; a million lines would only slow the run.
inline void quiet_log()
{
    static const bool installed = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return true;
    }();
    (void)installed;
}

#define FUZZ_CHECK(condition)                                                                \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)

inline bool same_float(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field, NaNs equal to NaNs.
inline bool same_record(const Message &a, const Message &b)
{
    return same_float(a.temp_tec1, b.temp_tec1) && same_float(a.temp_tec2, b.temp_tec2)
           && same_float(a.temp_tec3, b.temp_tec3) && same_float(a.temp_tec4, b.temp_tec4)
           && same_float(a.temp_mosfet, b.temp_mosfet) && same_float(a.measured_voltage, b.measured_voltage)
           && same_float(a.target_regulated_temperature, b.target_regulated_temperature)
           && a.cooling_on == b.cooling_on && a.duty_cycle == b.duty_cycle && a.uc_connected == b.uc_connected
           && a.fan_on == b.fan_on && a.type == b.type && a.analog_gain == b.analog_gain
           && a.digital_gain == b.digital_gain && a.saturation == b.saturation && a.contrast == b.contrast
           && a.exposure_time == b.exposure_time && a.mode == b.mode && a.black_balance == b.black_balance
           && a.white_balance == b.white_balance && a.vflip == b.vflip && a.hflip == b.hflip && a.data == b.data
           && a.data.isNull() == b.data.isNull();
}

#endif
