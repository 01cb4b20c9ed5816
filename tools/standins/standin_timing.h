#ifndef PELLUCAM_STANDIN_TIMING_H
#define PELLUCAM_STANDIN_TIMING_H

// How long the stand-in capture tools take for a still, as the real tools do
// by their published timings, and the variable that scales it. Plain C++,
// for the stand-ins and for the tests that hold the daemon's time limits
// against it.

// A factor on every stand-in's time: 1, the default, is the real tools'
// time; tests that do not check time may take a small one.
constexpr char standin_time_scale_variable[] = "PELLUCAM_STANDIN_TIME_SCALE";

// Either tool's start before its first frame: the camera stack brought up
// (a 10 s shutter takes 11 s with rpicam-still and everything fixed).
constexpr double standin_start_ms = 1000;

// -t / --timeout when not given: the preview runs this long before the
// capture.
constexpr double standin_default_timeout_ms = 5000;

// raspiyuv: the preview for -t, then about seven frames of the shutter (the
// first discarded, the exposure and white-balance loops, the switch to the
// capture mode and its first frame discarded): 1 s takes 8 s, 10 s 71 s.
constexpr int legacy_standin_frames = 7;

// rpicam-still: one frame with --immediate and the shutter, the gain and
// both white-balance gains fixed; several with its loops running (10 s
// without a fixed gain: 80 s), after the preview for --timeout without
// --immediate.
constexpr int rpicam_fixed_standin_frames = 1;
constexpr int rpicam_automatic_standin_frames = 8;

constexpr double legacy_standin_ms(double shutter_us, double timeout_ms)
{
    return standin_start_ms + timeout_ms + legacy_standin_frames * shutter_us / 1000;
}

constexpr double rpicam_standin_ms(double shutter_us, bool immediate, bool fixed, double timeout_ms)
{
    const int frames = immediate && fixed ? rpicam_fixed_standin_frames : rpicam_automatic_standin_frames;
    return standin_start_ms + (immediate ? 0 : timeout_ms) + frames * shutter_us / 1000;
}

#endif
