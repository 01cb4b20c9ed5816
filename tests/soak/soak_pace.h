#ifndef PELLUCAM_SOAK_PACE_H
#define PELLUCAM_SOAK_PACE_H

#include "3_capture/capture_tool.h"

#include <QtGlobal>

// What the soak does how often. The faults come at these intervals in a run
// of ten minutes or more, and closer together (down to a quarter) in a
// shorter one, so that a one-minute run still meets each of them.
namespace pace {

constexpr int status_rate_hz = 50;
constexpr int burst_every_s = 20;
constexpr int burst_for_ms = 1000;
constexpr int command_every_ms = 2000;
constexpr int picture_every_ms = 3000;
constexpr int pc_drop_every_ms = 60000;
constexpr int uart_hang_up_every_ms = 90000;
constexpr int uart_away_ms = 3000;
constexpr int pc_silence_every_ms = 150000;
constexpr int pc_silence_ms = 10000;
constexpr int command_burst_every_ms = 120000;
constexpr int command_burst_size = 5000;
constexpr int noise_every_ms = 66000;
constexpr int noise_for_ms = 1000;
// A drop or a silence due while the other is under way is tried again this often.
constexpr int fault_retry_ms = 1000;

// Sampled this often, from this long after the start, once the daemon is up.
constexpr int sample_every_ms = 1000;
constexpr int sample_from_ms = 2000;

// The daemon's own allowance, as shipped: a full-frame picture written on a
// loaded machine of two cores keeps well within it (2 s did not), and a tool
// that hangs still meets its limit.
constexpr int capture_timeout_s = default_capture_allowance_ms / 1000;
// Replies still on their way get this long at the end: a tool that hangs
// just before it, ended at its limit, and the pictures asked for meanwhile.
constexpr int settle_ms = capture_timeout_s * 1000 + 15000;

} // namespace pace

// The faults' intervals for a run of this many minutes.
struct Fault_Pace
{
    explicit Fault_Pace(int minutes)
        : scale(qBound(0.25, minutes / 10.0, 1.0))
    {
    }
    int scaled(int ms) const { return int(ms * scale); }

    double scale;
};

#endif
