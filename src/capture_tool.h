#ifndef PELLUCAM_CAPTURE_TOOL_H
#define PELLUCAM_CAPTURE_TOOL_H

// Which capture tool takes the pictures, and its command line for a picture
// request: the legacy raspiyuv, or rpicam-still (earlier named
// libcamera-still) of the libcamera stack, whose camera is learnt once from
// its --list-cameras and whose unpadded picture is padded into the legacy
// layout, so that the PC receives the same bytes from either.

#include "capture_process.h"
#include "message.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

// The first camera of a --list-cameras answer: its sensor, full resolution
// and sensor modes. Only its numbers ever reach a command line.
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

// rpicam-still's command line for the request, with the mode mapped as above
// (left out unless mapped); it writes unpadded_picture_file.
QString rpicam_command(const QString &program, const Message &request, const Listed_Camera &camera);

extern const char unpadded_picture_file[];

// Copies the unpadded picture of width x height into the legacy layout, a
// bounded buffer at a time.
bool pad_picture(const QString &from, const QString &to, int width, int height, QString *error);

// The listing gets this long; a failed one is tried again at a request that
// comes at least the retry time after it, and no sooner.
constexpr int camera_listing_time_limit_ms = 10000;
constexpr int camera_listing_retry_ms = 5000;
// A longer answer is not a listing.
constexpr qint64 max_camera_listing_bytes = 64 * 1024;
// The most of a picture padding holds at a time.
constexpr qint64 padding_buffer_bytes = 1024 * 1024;

// "raspiyuv", "rpicam-still" or "libcamera-still" for "auto": the first of
// them on PATH (raspiyuv when none is). Logs what it chose.
QString chosen_capture_tool(const QString &choice);

class Capture_Tool : public QObject
{
    Q_OBJECT
public:
    // program: raspiyuv, rpicam-still or libcamera-still.
    explicit Capture_Tool(const QString &program, QObject *parent = nullptr);

    const QString &name() const { return program; }
    // False while the camera is being learnt (a failed listing is tried
    // again from here); ready() is emitted when it is done.
    bool is_ready();
    // The command line for the request, or nothing, logged, when no
    // picture can be taken for it.
    std::optional<QByteArray> command(const Message &request);
    // After the tool succeeded: the picture is in output.rgb, in the legacy
    // layout, or the failure is logged.
    bool finish_picture();

signals:
    void ready();

private:
    enum class Listing
    {
        not_needed,
        running,
        known,
        failed,
    };
    void start_listing();
    void listing_finished(Capture_Outcome outcome);

    QString program;
    Capture_Process *listing_process = nullptr;
    Listing listing = Listing::not_needed;
    QElapsedTimer since_failed_listing;
    Listed_Camera camera;
};

#endif
