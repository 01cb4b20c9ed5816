// A stand-in for the legacy still-capture tool raspiyuv: takes its options,
// refuses what it refuses (exit status 64, "Invalid command line option
// (-ag)", no file), takes its time (the preview for -t, then about seven
// frames of the shutter, see standin_timing.h) and writes, as the real one
// does without -w/-h, the camera's full resolution as raw RGB, each row
// padded to a multiple of 32 pixels and the picture to a multiple of 16
// rows, whatever the sensor mode (-md), which only chooses the readout. A
// mode or a camera the board lacks fails as a camera error (70). The
// cameras are PELLUCAM_CAMERA's (see standin_support.h); -cs chooses one.
//
// For tests: PELLUCAM_RASPIYUV_FAIL set makes it fail without writing;
// PELLUCAM_RASPIYUV_BYTES=N makes it write N bytes instead of a picture;
// PELLUCAM_RASPIYUV_HANG_MODE=M makes it hang, as a camera stack that never
// answers does, when asked for sensor mode M; PELLUCAM_RASPIYUV_FAIL_MODE=M
// makes it write half the picture and fail when asked for mode M;
// PELLUCAM_RASPIYUV_NOISE set fills the picture with noise, which zlib
// compresses as slowly as it ever does.

#include "standin_picture.h"
#include "standin_support.h"
#include "standin_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The real tool's exit statuses: a bad command line, a camera or software
// error.
constexpr int exit_usage = 64;
constexpr int exit_camera_error = 70;

// What the legacy camera stack takes.
constexpr double max_analog_gain = 16.0;
constexpr double max_digital_gain = 64.0;
constexpr double max_white_balance_gain = 8.0;
constexpr double max_region_fraction = 1.0;
constexpr int max_level = 100; // -co, -sa and -sh from -100, -br from 0

// The longest shutter of each camera on the legacy stack; the firmware
// takes no longer one.
double longest_shutter_us(const Camera_Model &camera)
{
    if (std::strcmp(camera.sensor, "ov5647") == 0)
        return 6000000;
    if (std::strcmp(camera.sensor, "imx219") == 0)
        return 10000000;
    return 200000000;
}

struct Option
{
    const char *short_name;
    const char *long_name;
    bool takes_value;
};

constexpr Option options[] = {
    {"-?", "--help", false},         {"-rgb", "--rgb", false},         {"-n", "--nopreview", false},
    {"-hf", "--hflip", false},       {"-vf", "--vflip", false},        {"-o", "--output", true},
    {"-t", "--timeout", true},       {"-w", "--width", true},          {"-h", "--height", true},
    {"-ss", "--shutter", true},      {"-ag", "--analoggain", true},    {"-dg", "--digitalgain", true},
    {"-awb", "--awb", true},         {"-awbg", "--awbgains", true},    {"-ex", "--exposure", true},
    {"-fli", "--flicker", true},     {"-drc", "--drc", true},          {"-co", "--contrast", true},
    {"-sa", "--saturation", true},   {"-br", "--brightness", true},    {"-sh", "--sharpness", true},
    {"-roi", "--roi", true},         {"-md", "--mode", true},          {"-cs", "--camselect", true},
};

struct Settings
{
    std::string output;
    Pattern_Settings pattern;
    double analog_gain = 1;
    double digital_gain = 1;
    long long shutter_us = 0;
    int timeout_ms = int(standin_default_timeout_ms);
    int width = 0;
    int height = 0;
    int mode = 0;
    int camera = 0;
};

void print_help(FILE *to)
{
    std::fprintf(to, "raspiyuv (stand-in) Camera App\n\n"
                     "Runs camera for specific time, and takes uncompressed YUV or RGB capture at end if requested\n\n"
                     "usage: raspiyuv [options]\n");
}

[[noreturn]] void refuse(const char *given)
{
    std::fprintf(stderr, "Invalid command line option (%s)\n", given);
    std::exit(exit_usage);
}

[[noreturn]] void camera_error(const std::string &why)
{
    std::fprintf(stderr, "Failed to create camera component\nraspiyuv (stand-in): %s\n", why.c_str());
    std::exit(exit_camera_error);
}

// The real tool reads its numbers with sscanf: a number at the start is
// taken, whatever follows it.
bool leading_integer(const char *text, int *value)
{
    return std::sscanf(text, "%d", value) == 1;
}

// -co, -sa, -sh and -br outside their scale are only said; the capture
// goes ahead with the default.
int level_or_default(const char *text, int lowest, const char *name)
{
    int level = 0;
    leading_integer(text, &level);
    if (level >= lowest && level <= max_level)
        return level;
    std::fprintf(stderr, "Invalid %s value\n", name);
    return 0;
}

// The option's value into the settings, or the command line is refused.
void take(const Option &option, const char *given, const char *value, Settings &settings)
{
    const std::string name = option.short_name;
    double first = 0, second = 0, third = 0, fourth = 0;
    bool good = true;
    if (name == "-o")
        settings.output = value;
    else if (name == "-t")
        good = leading_integer(value, &settings.timeout_ms);
    else if (name == "-w")
        good = leading_integer(value, &settings.width);
    else if (name == "-h")
        good = leading_integer(value, &settings.height);
    else if (name == "-md")
        good = leading_integer(value, &settings.mode);
    else if (name == "-cs")
        good = leading_integer(value, &settings.camera);
    else if (name == "-ss")
        std::sscanf(value, "%lld", &settings.shutter_us);
    else if (name == "-ag")
        good = std::sscanf(value, "%lf", &settings.analog_gain) == 1 && settings.analog_gain <= max_analog_gain;
    else if (name == "-dg")
        good = std::sscanf(value, "%lf", &settings.digital_gain) == 1 && settings.digital_gain <= max_digital_gain;
    else if (name == "-awbg") {
        good = std::sscanf(value, "%lf,%lf", &first, &second) == 2 && first <= max_white_balance_gain
               && second <= max_white_balance_gain;
        // A gain of 0 leaves the white balance as the firmware has it.
        if (good && first > 0 && second > 0) {
            settings.pattern.red_gain = first;
            settings.pattern.blue_gain = second;
        }
    } else if (name == "-roi")
        good = std::sscanf(value, "%lf,%lf,%lf,%lf", &first, &second, &third, &fourth) == 4
               && std::max({first, second, third, fourth}) <= max_region_fraction;
    else if (name == "-co")
        settings.pattern.contrast_percent = 100 + level_or_default(value, -max_level, "contrast");
    else if (name == "-sa")
        settings.pattern.saturation_percent = 100 + level_or_default(value, -max_level, "saturation");
    else if (name == "-sh")
        level_or_default(value, -max_level, "sharpness");
    else if (name == "-br")
        level_or_default(value, 0, "brightness");
    if (!good)
        refuse(given);
}

Settings parse(int argc, char **argv)
{
    if (argc < 2) {
        print_help(stdout);
        std::exit(exit_usage);
    }
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const char *given = argv[i];
        const Option *option = std::find_if(std::begin(options), std::end(options), [&](const Option &known) {
            return std::strcmp(given, known.short_name) == 0 || std::strcmp(given, known.long_name) == 0;
        });
        if (option == std::end(options) || (option->takes_value && i + 1 >= argc))
            refuse(given);
        const std::string name = option->short_name;
        if (name == "-?") {
            print_help(stdout);
            std::exit(0);
        }
        if (name == "-hf")
            settings.pattern.hflip = true;
        else if (name == "-vf")
            settings.pattern.vflip = true;
        else if (option->takes_value)
            take(*option, given, argv[++i], settings);
    }
    settings.pattern.gain = settings.analog_gain * settings.digital_gain;
    return settings;
}

bool told_for_this_mode(const char *variable, const Settings &settings)
{
    long long mode = 0;
    return told_number(variable, &mode) && mode == settings.mode;
}

void write_or_fail(const std::string &name, const std::vector<unsigned char> &bytes, size_t size)
{
    if (!write_file(name, bytes.data(), size))
        camera_error("cannot write " + name);
}

} // namespace

int main(int argc, char **argv)
{
    const Settings settings = parse(argc, argv);
    std::vector<const Camera_Model *> cameras;
    std::string why;
    if (!standin_cameras(&cameras, &why))
        camera_error(why);
    if (settings.camera < 0 || size_t(settings.camera) >= cameras.size())
        camera_error("no camera " + std::to_string(settings.camera) + " on this board");
    const Camera_Model &camera = *cameras[size_t(settings.camera)];
    if (settings.mode < 0 || settings.mode >= camera.mode_count)
        camera_error("the " + std::string(camera.sensor) + " camera has no sensor mode " + std::to_string(settings.mode));
    if (told("PELLUCAM_RASPIYUV_FAIL"))
        camera_error("told to fail");
    if (told_for_this_mode("PELLUCAM_RASPIYUV_HANG_MODE", settings)) {
        for (;;)
            pause();
    }
    const double shutter_us = std::min(std::max(0.0, double(settings.shutter_us)), longest_shutter_us(camera));
    if (!spend_still_time(legacy_standin_ms(shutter_us, std::max(0, settings.timeout_ms)), &why))
        camera_error(why);
    if (settings.output.empty())
        return 0;
    const int width = settings.width > 0 ? settings.width : camera.width;
    const int height = settings.height > 0 ? settings.height : camera.height;
    long long size = 0;
    std::vector<unsigned char> bytes = told_number("PELLUCAM_RASPIYUV_BYTES", &size)
                                           ? filler(size)
                                           : test_pattern(width, height, settings.pattern,
                                                          size_t(3 * padded_width(width)), padded_height(height));
    if (told("PELLUCAM_RASPIYUV_NOISE"))
        add_noise(bytes);
    if (told_for_this_mode("PELLUCAM_RASPIYUV_FAIL_MODE", settings)) {
        write_or_fail(settings.output, bytes, bytes.size() / 2);
        camera_error("told to fail after writing");
    }
    write_or_fail(settings.output, bytes, bytes.size());
    return 0;
}
