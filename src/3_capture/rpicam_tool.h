#ifndef PELLUCAM_RPICAM_TOOL_H
#define PELLUCAM_RPICAM_TOOL_H

// rpicam-still (earlier named libcamera-still), the capture tool of the
// libcamera camera stack. Its camera is learnt once from its --list-cameras;
// its unpadded picture is padded into the legacy layout.

#include "3_capture/camera_listing.h"
#include "3_capture/capture_tool.h"

#include <QElapsedTimer>

// With --immediate, and the shutter, the gain and the white balance all
// fixed, rpicam-still captures the first frame: about one shutter time and
// its start (10 s: 11 to 14 s). With any of them automatic its loops run
// first, over several frames (10 s without a fixed gain: 80 s); the limit
// allows ten.
constexpr int rpicam_fixed_frames = 1;
constexpr int rpicam_automatic_frames = 10;
// The longest shutter of the libcamera stack: the HQ camera's 670.74 s.
constexpr qint64 rpicam_longest_shutter_us = 670740000;

// Whether the request fixes everything rpicam-still would otherwise loop on.
bool rpicam_settings_fixed(const Message &request);
int rpicam_capture_time_limit_ms(const Message &request, int allowance_ms);

// rpicam-still's one gain for the legacy analog and digital gains: their
// product, an analog gain of 0 passed as 0 (its automatic gain, as the legacy
// tool leaves a gain of 0 to its exposure loop), a digital gain of 0 counted
// as 1, so that a fixed analog gain never becomes automatic by the product.
int rpicam_gain(const Message &request);

// rpicam-still's command line for the request, with the mode mapped as
// map_sensor_mode says (left out unless mapped); it writes the unpadded file.
QString rpicam_command(const QString &program, const Message &request, const Listed_Camera &camera);

// Copies the unpadded picture of width x height into the legacy layout, a
// bounded buffer at a time.
bool pad_picture(const QString &from, const QString &to, int width, int height, QString *error);

// The listing gets this long; a failed one is tried again at a request that
// comes at least the retry time after it, and no sooner.
constexpr int camera_listing_time_limit_ms = 10000;
constexpr int camera_listing_retry_ms = 5000;
// A longer answer is not a listing.
constexpr qint64 max_camera_listing_bytes = 64 * 1024;
// Of an answer without a camera, the log quotes the first line, this much of it.
constexpr int max_quoted_answer_bytes = 160;
// The most of a picture padding holds at a time.
constexpr qint64 padding_buffer_bytes = 1024 * 1024;

class Rpicam_Tool : public Capture_Tool
{
    Q_OBJECT
public:
    // program: rpicam-still or libcamera-still. Starts learning the camera.
    Rpicam_Tool(const QString &program, int allowance_ms, QObject *parent = nullptr);

    bool make_ready() override;
    std::optional<Capture_Run> prepare(const Message &request) override;
    int time_limit_ms(const Message &request) const override;
    Picture_File written_picture(QString *failure) override;

private:
    enum class Listing
    {
        running,
        known,
        failed,
    };
    void start_listing();
    void listing_finished(Capture_Outcome outcome);
    QString listing_failure(const Capture_Outcome &outcome) const;

    Capture_Process *listing_process = nullptr;
    Listing listing = Listing::running;
    QElapsedTimer since_failed_listing;
    Listed_Camera camera;
};

#endif
