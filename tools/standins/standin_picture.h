#ifndef PELLUCAM_STANDIN_PICTURE_H
#define PELLUCAM_STANDIN_PICTURE_H

// The test pattern the stand-in capture tools write. Plain C++, no Qt, as
// small as the tools are.

#include <cstddef>
#include <vector>

struct Pattern_Settings
{
    double red_gain = 1;
    double blue_gain = 1;
    double gain = 1; // analog times digital
    // In whole percent of the tool's default, as both tools' scales meet
    // there: the legacy -co/-sa N is 100 + N, rpicam-still's 1.0 is 100.
    int contrast_percent = 100;
    int saturation_percent = 100;
    bool hflip = false;
    bool vflip = false;
};

// A picture of width x height pixels, rows stride bytes apart, in a buffer
// of rows x stride bytes: colour bars over a grey ramp, a black triangle in
// the top-left corner (so either flip is plain to see), tinted by the
// white-balance gains, brightened by the gain, its colours pulled towards
// grey by saturation and towards mid-grey by contrast. The padding holds
// what the tool's buffer held before, bytes of no meaning and other on
// every run.
std::vector<unsigned char> test_pattern(int width, int height, const Pattern_Settings &settings, size_t stride,
                                        int rows);

// N bytes counting 0 to 250 over and over.
std::vector<unsigned char> filler(long long size);
// Noise, which zlib compresses as slowly as it ever does.
void add_noise(std::vector<unsigned char> &bytes);

#endif
