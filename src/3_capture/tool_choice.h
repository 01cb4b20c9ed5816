#ifndef PELLUCAM_TOOL_CHOICE_H
#define PELLUCAM_TOOL_CHOICE_H

#include "3_capture/capture_tool.h"

// A tool --capture-tool names, or "auto".
bool is_capture_tool_choice(const QString &choice);

// "raspiyuv", "rpicam-still" or "libcamera-still" for "auto": the first of
// them on PATH (raspiyuv when none is). Logs what it chose.
QString chosen_capture_tool(const QString &choice);

// The longest either tool may take for the request: what a PC that does not
// know the board's tool waits.
int longest_capture_time_limit_ms(const Message &request, int allowance_ms);

// The tool for a choice is_capture_tool_choice() takes.
Capture_Tool *make_capture_tool(const QString &choice, int allowance_ms, QObject *parent);

#endif
