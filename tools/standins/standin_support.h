#ifndef PELLUCAM_STANDIN_SUPPORT_H
#define PELLUCAM_STANDIN_SUPPORT_H

// What the stand-in capture tools share besides their picture: the cameras
// they play, their time, and the variables tests set. Each tool says its
// own errors in its own way; these only report.

#include "3_capture/sensor_modes.h"

#include <string>
#include <vector>

// The cameras PELLUCAM_CAMERA names, camera 0 first: one sensor (ov5647,
// imx219 or imx477), or several apart by commas for a board with two;
// imx219 unless told, "none" for a board without one. False, with why, for
// a name no camera has or more cameras than a board connects.
bool standin_cameras(std::vector<const Camera_Model *> *cameras, std::string *why);

// Waits the tool's time for a still, scaled by PELLUCAM_STANDIN_TIME_SCALE.
// False, with why, for a factor that is not a number of 0 or more.
bool spend_still_time(double real_ms, std::string *why);

// Whether a test variable is set; the whole number it holds, if it holds one.
bool told(const char *variable);
bool told_number(const char *variable, long long *value);

// A whole number or a number that is all of text, and nothing else.
bool whole_number(const char *text, long long *value);
bool real_number(const char *text, double *value);

bool write_file(const std::string &name, const unsigned char *bytes, size_t size);

#endif
