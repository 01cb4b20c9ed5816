#ifndef PELLUCAM_CLOCK_H
#define PELLUCAM_CLOCK_H

#include <QtGlobal>

// The daemon's two clocks. Intervals are timed on the monotonic clock, which
// no setting of the time moves (a board without a real-time clock starts in
// 1970, or wherever its image was made, until the network sets it); the wall
// clock only states moments, read when a moment is stated, so that a clock
// set late is followed from then on.

// Milliseconds on the monotonic clock (since the boot): never goes back, and
// never 0 on a running system, so 0 can stand for "no moment".
qint64 monotonic_ms();

// Both clocks read at one moment, to state monotonic moments on the wall
// clock as it reads now: the wall time now less the time since, as the
// kernel states a process's start.
struct Clock_Reading
{
    qint64 wall_ms = 0;
    qint64 monotonic_ms = 0;

    static Clock_Reading now();
    // Milliseconds since the epoch of a moment read with monotonic_ms().
    qint64 wall_ms_of(qint64 monotonic) const { return wall_ms - (monotonic_ms - monotonic); }
};

#endif
