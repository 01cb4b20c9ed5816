#include "standin_support.h"

#include "standin_timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A board's camera connectors.
constexpr size_t most_cameras = 2;
constexpr char default_camera[] = "imx219";
constexpr long long nanoseconds_per_ms = 1000000;
constexpr long long nanoseconds_per_second = 1000000000;

} // namespace

bool standin_cameras(std::vector<const Camera_Model *> *cameras, std::string *why)
{
    const char *variable = std::getenv("PELLUCAM_CAMERA");
    const std::string names = variable && *variable ? variable : default_camera;
    cameras->clear();
    if (names == "none")
        return true;
    for (size_t from = 0; from <= names.size();) {
        const size_t comma = std::min(names.find(',', from), names.size());
        const std::string name = names.substr(from, comma - from);
        const Camera_Model *model = camera_model(name.c_str());
        if (!model) {
            *why = "no camera " + name;
            return false;
        }
        cameras->push_back(model);
        from = comma + 1;
    }
    if (cameras->size() > most_cameras) {
        *why = "a board connects " + std::to_string(most_cameras) + " cameras at most";
        return false;
    }
    return true;
}

bool spend_still_time(double real_ms, std::string *why)
{
    double scale = 1;
    const char *factor = std::getenv(standin_time_scale_variable);
    if (factor && *factor && (!real_number(factor, &scale) || scale < 0)) {
        *why = std::string(standin_time_scale_variable) + " is not a factor of 0 or more: " + factor;
        return false;
    }
    timespec until {};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long deadline_ns = until.tv_sec * nanoseconds_per_second + until.tv_nsec
                                  + static_cast<long long>(real_ms * scale * nanoseconds_per_ms);
    until.tv_sec = static_cast<time_t>(deadline_ns / nanoseconds_per_second);
    until.tv_nsec = static_cast<long>(deadline_ns % nanoseconds_per_second);
    // An absolute deadline: a signal that interrupts the wait shortens nothing.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    return true;
}

bool told(const char *variable)
{
    return std::getenv(variable) != nullptr;
}

bool told_number(const char *variable, long long *value)
{
    const char *text = std::getenv(variable);
    return text && whole_number(text, value);
}

bool whole_number(const char *text, long long *value)
{
    char *end = nullptr;
    errno = 0;
    *value = std::strtoll(text, &end, 10);
    return *text != '\0' && *end == '\0' && errno == 0;
}

bool real_number(const char *text, double *value)
{
    char *end = nullptr;
    *value = std::strtod(text, &end);
    return *text != '\0' && *end == '\0';
}

bool write_file(const std::string &name, const unsigned char *bytes, size_t size)
{
    FILE *out = std::fopen(name.c_str(), "wb");
    if (!out)
        return false;
    const bool written = size == 0 || std::fwrite(bytes, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}
