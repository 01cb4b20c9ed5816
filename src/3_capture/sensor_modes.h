#ifndef PELLUCAM_SENSOR_MODES_H
#define PELLUCAM_SENSOR_MODES_H

// The cameras the legacy capture tool knows, their sensor modes (-md) and the
// layout of its raw RGB picture. Without -w/-h the picture is the sensor's
// full resolution whatever the mode; the mode only chooses how the sensor is
// read out (binning, field of view, frame rate). Each row is padded to a
// multiple of 32 pixels and the picture to a multiple of 16 rows, three bytes
// a pixel.

#include <cstring>

struct Sensor_Mode
{
    int width; // the readout's size; 0 for mode 0, which lets the tool choose
    int height;
    int bit_depth;
};

// Modes 0 to 7 at most: the most any of the cameras has.
constexpr int sensor_mode_count = 8;

struct Camera_Model
{
    const char *sensor; // as the camera stack names it
    const char *name;
    int width;
    int height;
    int mode_count;
    Sensor_Mode modes[sensor_mode_count];
};

constexpr Camera_Model camera_models[] = {
    {"ov5647", "Camera Module v1, 5 MP", 2592, 1944, 8,
     {{0, 0, 0}, {1920, 1080, 10}, {2592, 1944, 10}, {2592, 1944, 10}, {1296, 972, 10}, {1296, 730, 10},
      {640, 480, 10}, {640, 480, 10}}},
    {"imx219", "Camera Module v2, 8 MP", 3280, 2464, 8,
     {{0, 0, 0}, {1920, 1080, 10}, {3280, 2464, 10}, {3280, 2464, 10}, {1640, 1232, 10}, {1640, 922, 10},
      {1280, 720, 10}, {640, 480, 10}}},
    {"imx477", "HQ Camera, 12 MP", 4056, 3040, 5,
     {{0, 0, 0}, {2028, 1080, 12}, {2028, 1520, 12}, {4056, 3040, 12}, {1332, 990, 10}}},
};

constexpr int camera_model_count = int(sizeof camera_models / sizeof camera_models[0]);

inline const Camera_Model *camera_model(const char *sensor)
{
    for (const Camera_Model &model : camera_models) {
        if (std::strcmp(model.sensor, sensor) == 0)
            return &model;
    }
    return nullptr;
}

constexpr int padded_width(int width) { return (width + 31) / 32 * 32; }
constexpr int padded_height(int height) { return (height + 15) / 16 * 16; }

constexpr long long padded_picture_bytes(int width, int height)
{
    return 3LL * padded_width(width) * padded_height(height);
}

#endif
