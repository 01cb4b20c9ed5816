#ifndef PELLUCAM_TEST_STANDINS_H
#define PELLUCAM_TEST_STANDINS_H

// What tests need of the stand-in capture tools: their time, real or quick
// for the tests that do not check it, and that only a picture's pixels are
// the tool's own, never the legacy layout's padding.

#include "3_capture/sensor_modes.h"
#include "standin_timing.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace {

// A hundredth of the real tools' time: a still's start takes 10 ms.
inline constexpr double quick_time_scale = 0.01;

inline QString standin_time_scale(double factor)
{
    return QStringLiteral("%1=%2").arg(QLatin1String(standin_time_scale_variable)).arg(factor);
}

// For a test that does not check the tools' time.
inline QString quick_standins()
{
    return standin_time_scale(quick_time_scale);
}

// For a test that does, whatever the environment says.
inline QString real_time_standins()
{
    return standin_time_scale(1);
}

// Whether two pictures in the legacy layout of a width x height frame hold
// the same pixels, whatever their padding.
inline bool same_pixels(const QByteArray &one, const QByteArray &other, int width, int height)
{
    const qint64 size = padded_picture_bytes(width, height);
    if (one.size() != size || other.size() != size)
        return false;
    const qint64 stride = 3LL * padded_width(width);
    for (int y = 0; y < height; ++y) {
        if (std::memcmp(one.constData() + y * stride, other.constData() + y * stride, size_t(3) * width) != 0)
            return false;
    }
    return true;
}

} // namespace

#endif
