/*
 * Reads the monotonic clock through QElapsedTimer's reference time and the wall clock through
 * QDateTime, back to back.
 */
#include "1_ground/clock.h"

#include <QDateTime>
#include <QElapsedTimer>

qint64 monotonic_ms()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

Clock_Reading Clock_Reading::now()
{
    Clock_Reading reading;
    reading.monotonic_ms = ::monotonic_ms();
    reading.wall_ms = QDateTime::currentMSecsSinceEpoch();
    return reading;
}
