#include "long_timer.h"

#include <algorithm>
#include <limits>

namespace {

// A part of the wait as a timer takes it: whole milliseconds, rounded up.
int part_ms(qint64 ns)
{
    const qint64 ms = (ns + 999999) / 1000000;
    return int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
}

} // namespace

Long_Timer::Long_Timer(QObject *parent)
    : QObject(parent)
{
    part.setSingleShot(true);
    connect(&part, &QTimer::timeout, this, &Long_Timer::wait_for_the_rest);
}

void Long_Timer::start(qint64 ms)
{
    deadline.setRemainingTime(ms);
    part.start(part_ms(deadline.remainingTimeNSecs()));
}

qint64 Long_Timer::remaining_ms() const
{
    return deadline.remainingTime();
}

void Long_Timer::wait_for_the_rest()
{
    if (deadline.hasExpired())
        emit timeout();
    else
        part.start(part_ms(deadline.remainingTimeNSecs()));
}
