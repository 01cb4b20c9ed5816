#ifndef PELLUCAM_STANDIN_PICTURE_H
#define PELLUCAM_STANDIN_PICTURE_H

// What the stand-in capture tools share: the camera they play, chosen by
// PELLUCAM_CAMERA (ov5647, imx219 or imx477; imx219 unless told), and the
// test pattern they write. Plain C++, no Qt, as small as the tools are.

#include "camera/sensor_modes.h"

#include <string>
#include <vector>

// The real tools' exit statuses: a bad command line, and a camera or
// software error.
constexpr int exit_usage = 64;
constexpr int exit_camera_error = 70;

[[noreturn]] void standin_fail(const char *tool, int status, const std::string &why);

// The camera named by PELLUCAM_CAMERA, or the tool fails as it does with no
// camera attached.
const Camera_Model &standin_camera(const char *tool);

struct Pattern_Settings
{
    double red_gain = 1;
    double blue_gain = 1;
    double gain = 1; // analog times digital
    bool hflip = false;
    bool vflip = false;
};

// A picture of width x height pixels, rows stride bytes apart, in a buffer
// of rows x stride bytes (padding left zero): colour bars over a grey ramp, a
// black triangle in the top-left corner (so either flip is plain to see),
// tinted by the white-balance gains and brightened by the gain.
std::vector<unsigned char> test_pattern(int width, int height, const Pattern_Settings &settings, size_t stride,
                                        int rows);

// N bytes counting 0 to 250 over and over.
std::vector<unsigned char> filler(long long size);
// Noise, which zlib compresses as slowly as it ever does.
void add_noise(std::vector<unsigned char> &bytes);

bool write_file(const std::string &name, const unsigned char *bytes, size_t size);

// A whole number, or the tool fails as for a bad command line.
int standin_integer(const char *tool, const char *text, const char *what);
double standin_number(const char *tool, const char *text, const char *what);
// "RED,BLUE" white-balance gains.
void standin_gains(const char *tool, const char *option, const char *text, Pattern_Settings &settings);

#endif
