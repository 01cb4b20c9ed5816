#include "standin_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void standin_fail(const char *tool, int status, const std::string &why)
{
    std::fprintf(stderr, "%s (stand-in): %s\n", tool, why.c_str());
    std::exit(status);
}

const Camera_Model &standin_camera(const char *tool)
{
    const char *name = std::getenv("PELLUCAM_CAMERA");
    const Camera_Model *model = camera_model(name && *name ? name : "imx219");
    if (!model)
        standin_fail(tool, exit_camera_error, std::string("no camera ") + name);
    return *model;
}

namespace {

struct Rgb
{
    double r, g, b;
};

unsigned char clamp_level(double level)
{
    return static_cast<unsigned char>(std::min(255.0, std::max(0.0, level)));
}

// The black triangle marking the top-left corner.
bool in_corner_mark(int x, int y, int width, int height)
{
    const double mark_width = width / 10.0, mark_height = height / 6.0;
    return x / mark_width + y / mark_height < 1;
}

// The unflipped pattern, without the corner mark: eight colour bars above, a
// grey ramp below.
Rgb pattern_at(int x, int y, int width, int height)
{
    static const Rgb bars[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    if (y < height * 2 / 3)
        return bars[x * 8 / width];
    const double grey = double(x) / (width - 1);
    return {grey, grey, grey};
}

} // namespace

// A row is one of two templates (the bars or the ramp) with the corner
// mark's part of it black, so that a picture costs little more than its copy.
std::vector<unsigned char> test_pattern(int width, int height, const Pattern_Settings &settings, size_t stride,
                                        int rows)
{
    std::vector<unsigned char> bytes(stride * size_t(rows), 0);
    const double brightness = 100.0 * std::min(2.5, std::max(0.25, settings.gain));
    const auto levels = [&](const Rgb &colour, unsigned char *pixel) {
        pixel[0] = clamp_level(colour.r * brightness * settings.red_gain + 20);
        pixel[1] = clamp_level(colour.g * brightness + 20);
        pixel[2] = clamp_level(colour.b * brightness * settings.blue_gain + 20);
    };
    std::vector<unsigned char> bar_row(3 * size_t(width)), ramp_row(3 * size_t(width));
    const int ramp_from = height * 2 / 3;
    for (int x = 0; x < width; ++x) {
        const int source_x = settings.hflip ? width - 1 - x : x;
        levels(pattern_at(source_x, 0, width, height), &bar_row[3 * size_t(x)]);
        levels(pattern_at(source_x, ramp_from, width, height), &ramp_row[3 * size_t(x)]);
    }
    unsigned char black[3];
    levels({0, 0, 0}, black);
    for (int y = 0; y < height; ++y) {
        const int source_y = settings.vflip ? height - 1 - y : y;
        unsigned char *row = bytes.data() + size_t(y) * stride;
        std::copy(source_y < ramp_from ? bar_row.begin() : ramp_row.begin(),
                  source_y < ramp_from ? bar_row.end() : ramp_row.end(), row);
        for (int source_x = 0; source_x < width && in_corner_mark(source_x, source_y, width, height); ++source_x) {
            const int x = settings.hflip ? width - 1 - source_x : source_x;
            std::copy(black, black + 3, row + 3 * size_t(x));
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

bool write_file(const std::string &name, const unsigned char *bytes, size_t size)
{
    FILE *out = std::fopen(name.c_str(), "wb");
    if (!out)
        return false;
    const bool written = size == 0 || std::fwrite(bytes, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

int standin_integer(const char *tool, const char *text, const char *what)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0')
        standin_fail(tool, exit_usage, std::string("bad value for ") + what + ": " + text);
    return int(value);
}

double standin_number(const char *tool, const char *text, const char *what)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0')
        standin_fail(tool, exit_usage, std::string("bad value for ") + what + ": " + text);
    return value;
}

void standin_gains(const char *tool, const char *option, const char *text, Pattern_Settings &settings)
{
    char *end = nullptr;
    settings.red_gain = std::strtod(text, &end);
    const bool two = end != text && *end == ',';
    const char *blue = end + 1;
    if (two)
        settings.blue_gain = std::strtod(blue, &end);
    if (!two || end == blue || *end != '\0')
        standin_fail(tool, exit_usage, std::string("bad value for ") + option + ": " + text);
}
