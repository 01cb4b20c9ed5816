// A stand-in for the board's still-capture tool: takes its options and writes
// a raw RGB test pattern laid out and padded as the real tool does. The
// pattern shows what arrived: colour bars left to right over a grey ramp, with
// a black triangle in the top-left corner (so either flip is plain to see),
// tinted by the white-balance gains and brightened by the analog and digital
// gains.
//
// For tests: PELLUCAM_RASPIYUV_FAIL set makes it fail without writing;
// PELLUCAM_RASPIYUV_BYTES=N makes it write N bytes instead of a picture;
// PELLUCAM_RASPIYUV_HANG_MODE=M makes it hang, as a camera stack that never
// answers does, when asked for sensor mode M; PELLUCAM_RASPIYUV_FAIL_MODE=M
// makes it write half the picture and exit 1 when asked for mode M;
// PELLUCAM_RASPIYUV_NOISE set fills the picture with noise, which zlib
// compresses as slowly as it ever does.

#include "sensor_modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Settings
{
    std::string output;
    double red_gain = 1;
    double blue_gain = 1;
    int analog_gain = 1;
    int digital_gain = 1;
    int mode = 0;
    bool hflip = false;
    bool vflip = false;
};

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "raspiyuv (stand-in): %s\n", why.c_str());
    std::exit(2);
}

int to_int(const char *text, const char *option)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0')
        fail(std::string("bad value for ") + option + ": " + text);
    return int(value);
}

void parse_gains(const char *text, Settings &settings)
{
    char *end = nullptr;
    settings.red_gain = std::strtod(text, &end);
    if (*end != ',')
        fail(std::string("bad value for -awbg: ") + text);
    const char *blue = end + 1;
    settings.blue_gain = std::strtod(blue, &end);
    if (*blue == '\0' || *end != '\0')
        fail(std::string("bad value for -awbg: ") + text);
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
            settings.hflip = true;
            continue;
        }
        if (option == "-vf") {
            settings.vflip = true;
            continue;
        }
        if (i + 1 >= argc)
            fail("missing value for " + option);
        const char *value = argv[++i];
        if (option == "-o")
            settings.output = value;
        else if (option == "-awbg")
            parse_gains(value, settings);
        else if (option == "-ag")
            settings.analog_gain = to_int(value, "-ag");
        else if (option == "-dg")
            settings.digital_gain = to_int(value, "-dg");
        else if (option == "-md")
            settings.mode = to_int(value, "-md");
        else if (one_of(option, numbers))
            to_int(value, option.c_str());
        else if (!one_of(option, words))
            fail("unknown option " + option);
    }
    if (settings.output.empty())
        fail("no -o file");
    if (settings.mode < 0 || settings.mode >= sensor_mode_count)
        fail("no sensor mode " + std::to_string(settings.mode));
    return settings;
}

unsigned char clamp_level(double level)
{
    return static_cast<unsigned char>(std::min(255.0, std::max(0.0, level)));
}

struct Rgb
{
    double r, g, b;
};

// The unflipped pattern: eight colour bars above, a grey ramp below, and a
// black triangle marking the top-left corner.
Rgb pattern_at(int x, int y, int width, int height)
{
    static const Rgb bars[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const double mark_width = width / 10.0, mark_height = height / 6.0;
    if (x / mark_width + y / mark_height < 1)
        return {0, 0, 0};
    if (y < height * 2 / 3)
        return bars[x * 8 / width];
    const double grey = double(x) / (width - 1);
    return {grey, grey, grey};
}

std::vector<unsigned char> picture(const Settings &settings)
{
    const Sensor_Mode mode = sensor_modes[settings.mode];
    const int stride = padded_width(mode.width) * 3;
    std::vector<unsigned char> bytes(size_t(padded_picture_bytes(mode.width, mode.height)), 0);
    const double brightness = 100.0 * std::min(2.5, std::max(0.25, double(settings.analog_gain) * settings.digital_gain));
    for (int y = 0; y < mode.height; ++y) {
        const int source_y = settings.vflip ? mode.height - 1 - y : y;
        unsigned char *row = bytes.data() + size_t(y) * stride;
        for (int x = 0; x < mode.width; ++x) {
            const int source_x = settings.hflip ? mode.width - 1 - x : x;
            const Rgb colour = pattern_at(source_x, source_y, mode.width, mode.height);
            row[3 * x] = clamp_level(colour.r * brightness * settings.red_gain + 20);
            row[3 * x + 1] = clamp_level(colour.g * brightness + 20);
            row[3 * x + 2] = clamp_level(colour.b * brightness * settings.blue_gain + 20);
        }
    }
    return bytes;
}

std::vector<unsigned char> filler(long long size)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i % 251);
    return bytes;
}

void add_noise(std::vector<unsigned char> &bytes)
{
    unsigned long long state = 0x9e3779b97f4a7c15ULL;
    for (unsigned char &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<unsigned char>(state >> 24);
    }
}

bool told_for_this_mode(const char *variable, const Settings &settings)
{
    const char *mode = std::getenv(variable);
    return mode && to_int(mode, variable) == settings.mode;
}

void write_file(const std::string &name, const unsigned char *bytes, size_t size)
{
    FILE *out = std::fopen(name.c_str(), "wb");
    if (!out)
        fail("cannot write " + name);
    const bool written = size == 0 || std::fwrite(bytes, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written)
        fail("cannot write " + name);
}

} // namespace

int main(int argc, char **argv)
{
    const Settings settings = parse(argc, argv);
    if (std::getenv("PELLUCAM_RASPIYUV_FAIL"))
        fail("told to fail");
    if (told_for_this_mode("PELLUCAM_RASPIYUV_HANG_MODE", settings)) {
        for (;;)
            pause();
    }
    std::vector<unsigned char> bytes;
    if (const char *size = std::getenv("PELLUCAM_RASPIYUV_BYTES"))
        bytes = filler(to_int(size, "PELLUCAM_RASPIYUV_BYTES"));
    else
        bytes = picture(settings);
    if (std::getenv("PELLUCAM_RASPIYUV_NOISE"))
        add_noise(bytes);
    if (told_for_this_mode("PELLUCAM_RASPIYUV_FAIL_MODE", settings)) {
        write_file(settings.output, bytes.data(), bytes.size() / 2);
        fail("told to fail after writing");
    }
    write_file(settings.output, bytes.data(), bytes.size());
    return 0;
}
