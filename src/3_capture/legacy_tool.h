#ifndef PELLUCAM_LEGACY_TOOL_H
#define PELLUCAM_LEGACY_TOOL_H

#include "3_capture/capture_tool.h"

// A legacy still is several frames of the shutter's length: a first one
// discarded, a few for the exposure and white-balance loops, mode switches,
// then the capture; about seven in all by the published timings (2 s: 13 s,
// 10 s: 71 s on the HQ camera). The limit allows eight.
constexpr int legacy_frames_per_still = 8;
// The longest shutter of the legacy stack: the HQ camera's 200 s.
constexpr qint64 legacy_longest_shutter_us = 200000000;

int legacy_capture_time_limit_ms(const Message &request, int allowance_ms);

// raspiyuv's command line for the request's camera settings, as the legacy
// camera stack has always been run: it writes output.rgb in its own layout.
QString capture_command(const Message &request);

// The legacy camera stack's raspiyuv.
class Legacy_Tool : public Capture_Tool
{
    Q_OBJECT
public:
    explicit Legacy_Tool(int allowance_ms, QObject *parent = nullptr);

    std::optional<Capture_Run> prepare(const Message &request) override;
    int time_limit_ms(const Message &request) const override;
    Picture_File written_picture(QString *failure) override;
};

#endif
