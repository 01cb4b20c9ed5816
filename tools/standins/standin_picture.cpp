#include "standin_picture.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

// The colour levels of black and of a channel at full brightness before
// the gain.
constexpr double black_level = 20;
constexpr double full_level = 100;
constexpr double least_gain = 0.25, most_gain = 2.5;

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

// Saturation scales each channel's distance from the colour's grey,
// contrast each channel's distance from mid-grey.
Rgb adjusted(const Rgb &colour, const Pattern_Settings &settings)
{
    const double grey = (colour.r + colour.g + colour.b) / 3;
    const double saturation = settings.saturation_percent / 100.0, contrast = settings.contrast_percent / 100.0;
    const auto channel = [&](double value) { return 0.5 + (grey + (value - grey) * saturation - 0.5) * contrast; };
    return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

// Bytes of no pattern (xorshift), going on from state.
void fill_scrambled(unsigned char *from, unsigned char *to, unsigned long long &state)
{
    for (unsigned char *byte = from; byte < to; ++byte) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        *byte = static_cast<unsigned char>(state >> 24);
    }
}

// A buffer's leftover from an earlier frame differs on every run.
unsigned long long run_seed()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return (static_cast<unsigned long long>(now) ^ (static_cast<unsigned long long>(getpid()) << 32)) | 1;
}

} // namespace

// A row is one of two templates (the bars or the ramp) with the corner
// mark's part of it black, so that a picture costs little more than its copy.
std::vector<unsigned char> test_pattern(int width, int height, const Pattern_Settings &settings, size_t stride,
                                        int rows)
{
    std::vector<unsigned char> bytes(stride * size_t(rows));
    const double brightness = full_level * std::min(most_gain, std::max(least_gain, settings.gain));
    const auto levels = [&](const Rgb &colour, unsigned char *pixel) {
        const Rgb shown = adjusted(colour, settings);
        pixel[0] = clamp_level(shown.r * brightness * settings.red_gain + black_level);
        pixel[1] = clamp_level(shown.g * brightness + black_level);
        pixel[2] = clamp_level(shown.b * brightness * settings.blue_gain + black_level);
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
    unsigned long long leftover = run_seed();
    for (int y = 0; y < height; ++y) {
        const int source_y = settings.vflip ? height - 1 - y : y;
        unsigned char *row = bytes.data() + size_t(y) * stride;
        std::copy(source_y < ramp_from ? bar_row.begin() : ramp_row.begin(),
                  source_y < ramp_from ? bar_row.end() : ramp_row.end(), row);
        for (int source_x = 0; source_x < width && in_corner_mark(source_x, source_y, width, height); ++source_x) {
            const int x = settings.hflip ? width - 1 - source_x : source_x;
            std::copy(black, black + 3, row + 3 * size_t(x));
        }
        fill_scrambled(row + 3 * size_t(width), row + stride, leftover);
    }
    fill_scrambled(bytes.data() + size_t(height) * stride, bytes.data() + bytes.size(), leftover);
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
    fill_scrambled(bytes.data(), bytes.data() + bytes.size(), state);
}
