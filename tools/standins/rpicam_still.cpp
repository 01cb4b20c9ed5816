// A stand-in for rpicam-still, the still-capture tool of the libcamera camera
// stack: takes the options its documentation lists (and refuses others),
// answers --list-cameras as the real tool does, and with --encoding rgb
// writes the picture unpadded, rows of exactly width x 3 bytes in R, G, B
// order, at --width x --height or the sensor's full resolution. The picture
// is the same test pattern the raspiyuv stand-in draws, for the same camera
// (PELLUCAM_CAMERA, see standin_picture.h; "none" plays a board without a
// camera) and settings; --gain brightens it as the product of the legacy
// analog and digital gains does.
//
// For tests: PELLUCAM_RPICAM_FAIL set makes it fail without writing;
// PELLUCAM_RPICAM_BYTES=N makes it write N bytes instead of a picture.

#include "standin_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char tool[] = "rpicam-still";

struct Settings
{
    std::string output;
    std::string encoding = "jpg";
    Pattern_Settings pattern;
    int width = 0;
    int height = 0;
    bool list_cameras = false;
};

[[noreturn]] void usage_error(const std::string &why)
{
    standin_fail(tool, exit_usage, why);
}

// The listings the real tool prints for each camera, in its format.
const char *listing(const Camera_Model &camera)
{
    if (std::strcmp(camera.sensor, "imx219") == 0)
        return "0 : imx219 [3280x2464] (/base/soc/i2c0mux/i2c@1/imx219@10)\n"
               "    Modes: 'SRGGB10_CSI2P' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
               "                             1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
               "                             1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
               "                             3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n"
               "           'SRGGB8' : 640x480 [206.65 fps - (1000, 752)/1280x960 crop]\n"
               "                      1640x1232 [41.85 fps - (0, 0)/3280x2464 crop]\n"
               "                      1920x1080 [47.57 fps - (680, 692)/1920x1080 crop]\n"
               "                      3280x2464 [21.19 fps - (0, 0)/3280x2464 crop]\n";
    if (std::strcmp(camera.sensor, "imx477") == 0)
        return "0 : imx477 [4056x3040] (/base/soc/i2c0mux/i2c@1/imx477@1a)\n"
               "    Modes: 'SRGGB10_CSI2P' : 1332x990 [120.05 fps - (696, 528)/2664x1980 crop]\n"
               "           'SRGGB12_CSI2P' : 2028x1080 [50.03 fps - (0, 440)/4056x2160 crop]\n"
               "                             2028x1520 [40.01 fps - (0, 0)/4056x3040 crop]\n"
               "                             4056x3040 [10.00 fps - (0, 0)/4056x3040 crop]\n";
    return "0 : ov5647 [2592x1944] (/base/soc/i2c0mux/i2c@1/ov5647@36)\n"
           "    Modes: 'SGBRG10_CSI2P' : 640x480 [58.92 fps - (16, 0)/2560x1920 crop]\n"
           "                             1296x972 [43.25 fps - (0, 0)/2592x1944 crop]\n"
           "                             1920x1080 [30.62 fps - (348, 434)/1928x1080 crop]\n"
           "                             2592x1944 [15.63 fps - (0, 0)/2592x1944 crop]\n";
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
    const auto whole_number = [](const std::string &field) {
        return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool good = fields.size() >= 2 && fields.size() <= 4 && whole_number(fields[0]) && whole_number(fields[1])
                      && (fields.size() < 3 || whole_number(fields[2]))
                      && (fields.size() < 4 || fields[3] == "P" || fields[3] == "U");
    if (!good)
        usage_error("bad value for --mode: " + text);
}

Settings parse(int argc, char **argv)
{
    // Options of the real tool the pattern does not show, checked for form
    // where they take a number.
    static const char *const flags[] = {"-n", "--nopreview", "--immediate", "--rawfull", "--flush", "--datetime",
                                        "--timestamp", "-k", "--keypress", "-s", "--signal"};
    static const char *const numbers[] = {"-t", "--timeout", "--sharpness", "--brightness", "--ev", "-q",
                                          "--quality", "--camera", "-v", "--verbose", "--rotation", "--shutter"};
    static const char *const words[] = {"--awb", "--denoise", "--metering", "--exposure", "--roi", "--hdr",
                                        "--thumb", "--tuning-file", "--viewfinder-mode", "--latest"};
    const auto one_of = [](const std::string &option, const auto &names) {
        return std::any_of(std::begin(names), std::end(names), [&](const char *name) { return option == name; });
    };
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--list-cameras") {
            settings.list_cameras = true;
            continue;
        }
        if (option == "--hflip" || option == "--vflip") {
            (option == "--hflip" ? settings.pattern.hflip : settings.pattern.vflip) = true;
            continue;
        }
        if (one_of(option, flags))
            continue;
        if (!one_of(option, numbers) && !one_of(option, words)
            && !one_of(option, std::initializer_list<const char *>{"-o", "--output", "-e", "--encoding", "--awbgains",
                                                                   "--gain", "--analoggain", "--contrast",
                                                                   "--saturation", "--mode", "--width", "--height"}))
            usage_error("unrecognised option " + option);
        if (i + 1 >= argc)
            usage_error("missing value for " + option);
        const char *value = argv[++i];
        if (option == "-o" || option == "--output")
            settings.output = value;
        else if (option == "-e" || option == "--encoding")
            settings.encoding = value;
        else if (option == "--awbgains")
            standin_gains(tool, "--awbgains", value, settings.pattern);
        else if (option == "--gain" || option == "--analoggain")
            settings.pattern.gain = standin_number(tool, value, option.c_str());
        else if (option == "--contrast" || option == "--saturation")
            standin_number(tool, value, option.c_str());
        else if (option == "--mode")
            check_mode(value);
        else if (option == "--width")
            settings.width = standin_integer(tool, value, "--width");
        else if (option == "--height")
            settings.height = standin_integer(tool, value, "--height");
        else if (one_of(option, numbers))
            standin_number(tool, value, option.c_str());
    }
    static const char *const encodings[] = {"jpg", "png", "bmp", "rgb", "yuv420"};
    if (!one_of(settings.encoding, encodings))
        usage_error("unknown encoding " + settings.encoding);
    return settings;
}

bool no_camera()
{
    const char *name = std::getenv("PELLUCAM_CAMERA");
    return name && std::strcmp(name, "none") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    if (settings.list_cameras) {
        if (no_camera()) {
            std::printf("No cameras available!\n");
            return 0;
        }
        std::printf("Available cameras\n-----------------\n%s", listing(standin_camera(tool)));
        return 0;
    }
    if (no_camera())
        standin_fail(tool, exit_camera_error, "no cameras available");
    const Camera_Model &camera = standin_camera(tool);
    if (settings.output.empty())
        return 0;
    if (settings.encoding != "rgb")
        usage_error("this stand-in writes only --encoding rgb");
    if (std::getenv("PELLUCAM_RPICAM_FAIL"))
        standin_fail(tool, exit_camera_error, "told to fail");
    const int width = settings.width > 0 ? settings.width : camera.width;
    const int height = settings.height > 0 ? settings.height : camera.height;
    std::vector<unsigned char> bytes;
    if (const char *size = std::getenv("PELLUCAM_RPICAM_BYTES"))
        bytes = filler(standin_integer(tool, size, "PELLUCAM_RPICAM_BYTES"));
    else
        bytes = test_pattern(width, height, settings.pattern, size_t(3 * width), height);
    if (!write_file(settings.output, bytes.data(), bytes.size()))
        standin_fail(tool, exit_camera_error, "cannot write " + settings.output);
    return 0;
}
