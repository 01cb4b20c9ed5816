// A stand-in for rpicam-still, the still-capture tool of the libcamera camera
// stack: takes the options its documentation lists and refuses others as
// its option parser does, says every error as "ERROR: *** ... ***" with exit
// status 255, answers --list-cameras in the real tool's current format,
// takes its time (see standin_timing.h) and with --encoding rgb writes the
// picture unpadded, rows of exactly width x 3 bytes in R, G, B order, at
// --width x --height or the sensor's full resolution. The picture is the
// same test pattern the raspiyuv stand-in draws for the same camera and
// settings: --gain brightens it as the product of the legacy analog and
// digital gains does, --contrast and --saturation (1.0 the default) act as
// the legacy -co and -sa (0 the default) do at 100 times their distance
// from it. The cameras are PELLUCAM_CAMERA's (see standin_support.h; "none"
// plays a board without one); --camera chooses one.
//
// For tests: PELLUCAM_RPICAM_FAIL set makes it fail without writing;
// PELLUCAM_RPICAM_BYTES=N makes it write N bytes instead of a picture;
// PELLUCAM_RPICAM_HANG set makes it hang, as a camera stack that never
// answers does, when asked for a picture.

#include "standin_picture.h"
#include "standin_support.h"
#include "standin_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// main() returns -1 for every error.
constexpr int exit_error = 255;

// Camera 0 is on the higher of the two buses, a second camera on the other:
// the tool lists cameras by id from the highest down.
constexpr size_t first_camera_bus = 1;

// Where the tool clamps contrast and saturation.
constexpr double max_level = 15.99;

// What the real tool prints for each camera, by sensor: its bit depth and
// Bayer order, its address on the I2C bus, its sensor modes, and the longest
// shutter libcamera takes for it.
struct Listed_Sensor
{
    const char *sensor;
    const char *depth_and_order;
    const char *address;
    double longest_shutter_us;
    const char *modes;
};

const Listed_Sensor listed_sensors[] = {
    {"ov5647", "10-bit GBRG", "36", 3280000,
     "    Modes: 'SGBRG10_CSI2P' : 640x480 [58.92 fps - (16, 0)/2560x1920 crop]\n"
     "                             1296x972 [43.25 fps - (0, 0)/2592x1944 crop]\n"
     "                             1920x1080 [30.62 fps - (348, 434)/1928x1080 crop]\n"
     "                             2592x1944 [15.63 fps - (0, 0)/2592x1944 crop]\n"},
    {"imx219", "10-bit RGGB", "10", 11760000,
     "    Modes: 'SRGGB10_CSI2P' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
     "                             1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
     "                             1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
     "                             3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n"
     "           'SRGGB8' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
     "                      1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
     "                      1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
     "                      3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n"},
    {"imx477", "12-bit RGGB", "1a", 670740000,
     "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 crop]\n"
     "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
     "                             2028x1520 [40.01 fps - (0, 0)/4056x3040 crop]\n"
     "                             4056x3040 [10.00 fps - (0, 0)/4056x3040 crop]\n"},
};

const Listed_Sensor &listed(const Camera_Model &camera)
{
    return *std::find_if(std::begin(listed_sensors), std::end(listed_sensors),
                         [&](const Listed_Sensor &sensor) { return std::strcmp(sensor.sensor, camera.sensor) == 0; });
}

enum class Value
{
    none,
    number,
    whole_number,
    text,
};

struct Option
{
    const char *short_name; // "" for none
    const char *long_name;
    Value value;
};

constexpr Option options[] = {
    {"-h", "--help", Value::none},
    {"", "--version", Value::none},
    {"", "--list-cameras", Value::none},
    {"-n", "--nopreview", Value::none},
    {"", "--immediate", Value::none},
    {"", "--hflip", Value::none},
    {"", "--vflip", Value::none},
    {"-r", "--raw", Value::none},
    {"", "--rawfull", Value::none},
    {"", "--flush", Value::none},
    {"", "--datetime", Value::none},
    {"", "--timestamp", Value::none},
    {"-k", "--keypress", Value::none},
    {"-s", "--signal", Value::none},
    {"", "--zsl", Value::none},
    {"-o", "--output", Value::text},
    {"-e", "--encoding", Value::text},
    {"-t", "--timeout", Value::text},
    {"", "--shutter", Value::text},
    {"", "--awbgains", Value::text},
    {"", "--mode", Value::text},
    {"", "--awb", Value::text},
    {"", "--denoise", Value::text},
    {"", "--metering", Value::text},
    {"", "--exposure", Value::text},
    {"", "--roi", Value::text},
    {"", "--hdr", Value::text},
    {"", "--thumb", Value::text},
    {"", "--tuning-file", Value::text},
    {"", "--viewfinder-mode", Value::text},
    {"", "--latest", Value::text},
    {"", "--flicker-period", Value::text},
    {"", "--gain", Value::number},
    {"", "--analoggain", Value::number},
    {"", "--contrast", Value::number},
    {"", "--saturation", Value::number},
    {"", "--sharpness", Value::number},
    {"", "--brightness", Value::number},
    {"", "--ev", Value::number},
    {"", "--width", Value::whole_number},
    {"", "--height", Value::whole_number},
    {"", "--camera", Value::whole_number},
    {"-q", "--quality", Value::whole_number},
    {"-v", "--verbose", Value::whole_number},
    {"", "--rotation", Value::whole_number},
};

struct Settings
{
    std::string output;
    std::string encoding = "jpg";
    Pattern_Settings pattern;
    double shutter_us = 0;
    double timeout_ms = standin_default_timeout_ms;
    double gain = 0; // 0: automatic
    bool white_balance_fixed = false;
    bool immediate = false;
    long long width = 0;
    long long height = 0;
    long long camera = 0;
    bool list_cameras = false;
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "ERROR: *** %s ***\n", what.c_str());
    std::exit(exit_error);
}

// A duration as the tool reads one: a number and a unit (min, s, ms, us,
// ns), or the number alone in the option's own unit.
double duration_us(const std::string &text, double default_unit_us)
{
    static const std::pair<const char *, double> units[] = {
        {"min", 60e6}, {"s", 1e6}, {"ms", 1e3}, {"us", 1}, {"ns", 1e-3}};
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        fail("Invalid time string provided");
    if (*end == '\0')
        return value * default_unit_us;
    for (const auto &unit : units) {
        if (std::strcmp(end, unit.first) == 0)
            return value * unit.second;
    }
    fail("Invalid time string provided");
}

// <width>:<height>[:<bit-depth>[:<packing>]], packing P or U.
void check_mode(const std::string &text)
{
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ':')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    long long number = 0;
    const bool good = fields.size() >= 2 && fields.size() <= 4 && whole_number(fields[0].c_str(), &number)
                      && whole_number(fields[1].c_str(), &number)
                      && (fields.size() < 3 || whole_number(fields[2].c_str(), &number))
                      && (fields.size() < 4 || fields[3] == "P" || fields[3] == "U");
    if (!good)
        fail("Invalid mode " + text);
}

void check_encoding(std::string &encoding)
{
    static const char *const known[] = {"jpg", "yuv420", "rgb", "rgb24", "rgb48", "png", "bmp"};
    const char *const *found = std::find_if(std::begin(known), std::end(known),
                                            [&](const char *name) { return strcasecmp(name, encoding.c_str()) == 0; });
    if (found == std::end(known))
        fail("invalid encoding format " + encoding);
    encoding = std::strcmp(*found, "rgb") == 0 ? "rgb24" : *found;
}

int level_percent(double level)
{
    return int(std::lround(std::min(max_level, std::max(0.0, level)) * 100));
}

void take(const Option &option, const std::string &value, Settings &settings)
{
    const std::string name = option.long_name;
    double number = 0;
    long long whole = 0;
    if ((option.value == Value::number && !real_number(value.c_str(), &number))
        || (option.value == Value::whole_number && !whole_number(value.c_str(), &whole)))
        fail("the argument ('" + value + "') for option '" + name + "' is invalid");
    if (name == "--output")
        settings.output = value;
    else if (name == "--encoding")
        settings.encoding = value;
    else if (name == "--timeout")
        settings.timeout_ms = duration_us(value, 1000) / 1000;
    else if (name == "--shutter")
        settings.shutter_us = duration_us(value, 1);
    else if (name == "--awbgains") {
        float red = 0, blue = 0;
        if (std::sscanf(value.c_str(), "%f,%f", &red, &blue) != 2)
            fail("Invalid AWB gains");
        // Either gain 0 leaves the white balance automatic.
        settings.white_balance_fixed = red > 0 && blue > 0;
        if (settings.white_balance_fixed) {
            settings.pattern.red_gain = red;
            settings.pattern.blue_gain = blue;
        }
    } else if (name == "--gain" || name == "--analoggain")
        settings.pattern.gain = settings.gain = number;
    else if (name == "--contrast")
        settings.pattern.contrast_percent = level_percent(number);
    else if (name == "--saturation")
        settings.pattern.saturation_percent = level_percent(number);
    else if (name == "--mode")
        check_mode(value);
    else if (name == "--width")
        settings.width = whole;
    else if (name == "--height")
        settings.height = whole;
    else if (name == "--camera")
        settings.camera = whole;
}

Settings parse(int argc, char **argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        // --name=value as well as --name value.
        std::string given = argv[i];
        const size_t equals = given.rfind("--", 0) == 0 ? given.find('=') : std::string::npos;
        const bool value_attached = equals != std::string::npos;
        const std::string value_given = value_attached ? given.substr(equals + 1) : std::string();
        if (value_attached)
            given.erase(equals);
        const Option *option = std::find_if(std::begin(options), std::end(options), [&](const Option &known) {
            return given == known.long_name || (*known.short_name && given == known.short_name);
        });
        if (option == std::end(options))
            fail("unrecognised option '" + given + "'");
        const std::string name = option->long_name;
        if (option->value == Value::none) {
            if (name == "--help" || name == "--version") {
                std::fputs(name == "--help" ? "Valid options are:\n  (the stand-in takes those of rpicam-still)\n"
                                            : "rpicam-apps build: stand-in\n",
                           stdout);
                std::exit(0);
            }
            settings.list_cameras = settings.list_cameras || name == "--list-cameras";
            settings.immediate = settings.immediate || name == "--immediate";
            settings.pattern.hflip = settings.pattern.hflip || name == "--hflip";
            settings.pattern.vflip = settings.pattern.vflip || name == "--vflip";
            continue;
        }
        if (!value_attached && i + 1 >= argc)
            fail("the required argument for option '" + name + "' is missing");
        take(*option, value_attached ? value_given : std::string(argv[++i]), settings);
    }
    check_encoding(settings.encoding);
    return settings;
}

void list_cameras(const std::vector<const Camera_Model *> &cameras)
{
    if (cameras.empty()) {
        std::printf("No cameras available!\n");
        return;
    }
    std::printf("Available cameras\n-----------------\n");
    for (size_t index = 0; index < cameras.size(); ++index) {
        const Camera_Model &camera = *cameras[index];
        const Listed_Sensor &sensor = listed(camera);
        std::printf("%zu : %s [%dx%d %s] (/base/soc/i2c0mux/i2c@%zu/%s@%s)\n%s\n", index, camera.sensor, camera.width,
                    camera.height, sensor.depth_and_order, first_camera_bus - index, camera.sensor, sensor.address,
                    sensor.modes);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Settings settings = parse(argc, argv);
    std::vector<const Camera_Model *> cameras;
    std::string why;
    if (!standin_cameras(&cameras, &why))
        fail(why);
    if (settings.list_cameras) {
        list_cameras(cameras);
        return 0;
    }
    if (cameras.empty())
        fail("no cameras available");
    if (settings.camera < 0 || size_t(settings.camera) >= cameras.size())
        fail("selected camera is not available");
    const Camera_Model &camera = *cameras[size_t(settings.camera)];
    if (told("PELLUCAM_RPICAM_FAIL"))
        fail("failed to start camera");
    if (!settings.output.empty() && settings.encoding != "rgb24")
        fail("the stand-in writes only --encoding rgb, not " + settings.encoding);
    if (told("PELLUCAM_RPICAM_HANG")) {
        for (;;)
            pause();
    }
    const bool fixed = settings.shutter_us > 0 && settings.gain > 0 && settings.white_balance_fixed;
    const double shutter_us = std::min(std::max(0.0, settings.shutter_us), listed(camera).longest_shutter_us);
    if (!spend_still_time(rpicam_standin_ms(shutter_us, settings.immediate, fixed, std::max(0.0, settings.timeout_ms)),
                          &why))
        fail(why);
    if (settings.output.empty())
        return 0;
    const int width = settings.width > 0 ? int(settings.width) : camera.width;
    const int height = settings.height > 0 ? int(settings.height) : camera.height;
    long long size = 0;
    const std::vector<unsigned char> bytes = told_number("PELLUCAM_RPICAM_BYTES", &size)
                                                 ? filler(size)
                                                 : test_pattern(width, height, settings.pattern, size_t(3 * width), height);
    if (!write_file(settings.output, bytes.data(), bytes.size()))
        fail("failed to open file " + settings.output);
    return 0;
}
