#ifndef PELLUCAM_SENSOR_MODES_H
#define PELLUCAM_SENSOR_MODES_H

// The picture sizes of the camera's sensor modes (-md), and how the capture
// tool pads them: rows to a multiple of 32 pixels, the picture to a multiple
// of 16 rows, three bytes a pixel.

struct Sensor_Mode
{
    int width;
    int height;
};

// Modes 0 to 7 are those of the 8-megapixel camera; 8 and 9 stand for the
// 5-megapixel camera's binned mode and the 12-megapixel camera's full frame.
constexpr Sensor_Mode sensor_modes[] = {
    {3280, 2464}, {1920, 1080}, {3280, 2464}, {3280, 2464}, {1640, 1232},
    {1640, 922},  {1280, 720},  {640, 480},   {1296, 972},  {4056, 3040},
};

constexpr int sensor_mode_count = int(sizeof sensor_modes / sizeof sensor_modes[0]);

constexpr int padded_width(int width) { return (width + 31) / 32 * 32; }
constexpr int padded_height(int height) { return (height + 15) / 16 * 16; }

constexpr long long padded_picture_bytes(int width, int height)
{
    return 3LL * padded_width(width) * padded_height(height);
}

#endif
