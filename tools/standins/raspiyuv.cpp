// A stand-in for the legacy still-capture tool raspiyuv: takes its options
// and writes, as the real one does without -w/-h, the camera's full
// resolution as raw RGB, each row padded to a multiple of 32 pixels and the
// picture to a multiple of 16 rows, whatever the sensor mode (-md), which
// only chooses the readout. A mode the camera lacks fails as a camera error.
// The camera is PELLUCAM_CAMERA's (see standin_picture.h).
//
// For tests: PELLUCAM_RASPIYUV_FAIL set makes it fail without writing;
// PELLUCAM_RASPIYUV_BYTES=N makes it write N bytes instead of a picture;
// PELLUCAM_RASPIYUV_HANG_MODE=M makes it hang, as a camera stack that never
// answers does, when asked for sensor mode M; PELLUCAM_RASPIYUV_FAIL_MODE=M
// makes it write half the picture and fail when asked for mode M;
// PELLUCAM_RASPIYUV_NOISE set fills the picture with noise, which zlib
// compresses as slowly as it ever does.

#include "standin_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char tool[] = "raspiyuv";

struct Settings
{
    std::string output;
    Pattern_Settings pattern;
    int analog_gain = 1;
    int digital_gain = 1;
    int mode = 0;
};

[[noreturn]] void usage_error(const std::string &why)
{
    standin_fail(tool, exit_usage, why);
}

Settings parse(int argc, char **argv)
{
    // Options the pattern does not show, checked for form all the same.
    static const char *const words[] = {"-ex", "-fli", "-drc", "-awb"};
    static const char *const numbers[] = {"-t", "-ss", "-co", "-sa"};
    const auto one_of = [](const std::string &option, const auto &names) {
        return std::any_of(std::begin(names), std::end(names), [&](const char *name) { return option == name; });
    };
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-rgb" || option == "-n")
            continue;
        if (option == "-hf") {
            settings.pattern.hflip = true;
            continue;
        }
        if (option == "-vf") {
            settings.pattern.vflip = true;
            continue;
        }
        if (i + 1 >= argc)
            usage_error("missing value for " + option);
        const char *value = argv[++i];
        if (option == "-o")
            settings.output = value;
        else if (option == "-awbg")
            standin_gains(tool, "-awbg", value, settings.pattern);
        else if (option == "-ag")
            settings.analog_gain = standin_integer(tool, value, "-ag");
        else if (option == "-dg")
            settings.digital_gain = standin_integer(tool, value, "-dg");
        else if (option == "-md")
            settings.mode = standin_integer(tool, value, "-md");
        else if (one_of(option, numbers))
            standin_integer(tool, value, option.c_str());
        else if (!one_of(option, words))
            usage_error("unknown option " + option);
    }
    if (settings.output.empty())
        usage_error("no -o file");
    settings.pattern.gain = double(settings.analog_gain) * settings.digital_gain;
    return settings;
}

bool told_for_this_mode(const char *variable, const Settings &settings)
{
    const char *mode = std::getenv(variable);
    return mode && standin_integer(tool, mode, variable) == settings.mode;
}

void write_or_fail(const std::string &name, const std::vector<unsigned char> &bytes, size_t size)
{
    if (!write_file(name, bytes.data(), size))
        standin_fail(tool, exit_camera_error, "cannot write " + name);
}

} // namespace

int main(int argc, char **argv)
{
    const Settings settings = parse(argc, argv);
    const Camera_Model &camera = standin_camera(tool);
    if (settings.mode < 0 || settings.mode >= camera.mode_count)
        standin_fail(tool, exit_camera_error,
                     "the " + std::string(camera.sensor) + " camera has no sensor mode " + std::to_string(settings.mode));
    if (std::getenv("PELLUCAM_RASPIYUV_FAIL"))
        standin_fail(tool, exit_camera_error, "told to fail");
    if (told_for_this_mode("PELLUCAM_RASPIYUV_HANG_MODE", settings)) {
        for (;;)
            pause();
    }
    std::vector<unsigned char> bytes;
    if (const char *size = std::getenv("PELLUCAM_RASPIYUV_BYTES"))
        bytes = filler(standin_integer(tool, size, "PELLUCAM_RASPIYUV_BYTES"));
    else
        bytes = test_pattern(camera.width, camera.height, settings.pattern, size_t(3 * padded_width(camera.width)),
                             padded_height(camera.height));
    if (std::getenv("PELLUCAM_RASPIYUV_NOISE"))
        add_noise(bytes);
    if (told_for_this_mode("PELLUCAM_RASPIYUV_FAIL_MODE", settings)) {
        write_or_fail(settings.output, bytes, bytes.size() / 2);
        standin_fail(tool, exit_camera_error, "told to fail after writing");
    }
    write_or_fail(settings.output, bytes, bytes.size());
    return 0;
}
