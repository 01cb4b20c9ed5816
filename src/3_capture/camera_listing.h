#ifndef PELLUCAM_CAMERA_LISTING_H
#define PELLUCAM_CAMERA_LISTING_H

// rpicam-still's --list-cameras answer, and how the legacy tool's sensor
// modes map onto the modes it lists.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// A camera of the listing: its sensor, full resolution and sensor modes.
// Only its numbers ever reach a command line.
struct Listed_Camera
{
    struct Mode
    {
        int width;
        int height;
        int bit_depth;
    };
    QString sensor;
    int width = 0;
    int height = 0;
    std::vector<Mode> modes;
};

// No sensor has a side longer: a listing that says so is broken.
constexpr int max_side_pixels = 16384;

// Camera 0 of the listing, if any, within max_side_pixels a side.
std::optional<Listed_Camera> parse_camera_listing(const QByteArray &listing);

// How a request's legacy sensor mode (-md) maps to the camera's modes.
enum class Mode_Mapping
{
    mapped,       // to the listed mode of the legacy mode's readout
    automatic,    // mode 0: the tool chooses, as the legacy tool does
    left_to_tool, // no listed mode matches, or the sensor is not one the legacy tool knew
    lacking,      // the legacy tool has no such mode for this camera, and would fail
};

Mode_Mapping map_sensor_mode(const Listed_Camera &camera, int legacy_mode, Listed_Camera::Mode *mode);

#endif
