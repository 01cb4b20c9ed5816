// The capture tool's --list-cameras answer, as the daemon reads it: whatever
// it says, the camera taken from it stays within its bounds, and the command
// line built from it holds nothing but numbers, options and the program's name.

#include "3_capture/rpicam_tool.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    quiet_log();
    const std::optional<Listed_Camera> camera = parse_camera_listing(fuzz_bytes(data, size));
    if (!camera)
        return 0;
    FUZZ_CHECK(camera->width >= 1 && camera->width <= 16384 && camera->height >= 1 && camera->height <= 16384);
    Message request;
    request.type = 1;
    for (quint8 mode = 0; mode < 9; ++mode) {
        request.mode = mode;
        const QString command = rpicam_command(QStringLiteral("rpicam-still"), request, *camera);
        for (const QChar c : command)
            FUZZ_CHECK((c.unicode() < 128 && c.isLetterOrNumber()) || QStringLiteral(" -.,:").contains(c));
    }
    return 0;
}
