#ifndef PELLUCAM_TOOL_CHOICE_H
#define PELLUCAM_TOOL_CHOICE_H

#include "camera/capture_tool.h"

// A tool --capture-tool names, or "auto".
bool is_capture_tool_choice(const QString &choice);

// "raspiyuv", "rpicam-still" or "libcamera-still" for "auto": the first of
// them on PATH (raspiyuv when none is). Logs what it chose.
QString chosen_capture_tool(const QString &choice);

// The tool for a choice of capture_tool_choices.
Capture_Tool *make_capture_tool(const QString &choice, int allowance_ms, QObject *parent);

#endif
