// Preloaded into a program under test, it sets the program's wall clock by
// an offset that the test writes to a file (milliseconds, a whole number,
// negative for the past), as when a board's clock is set after the start:
// clock_gettime for the wall clocks, gettimeofday and time, in each of
// glibc's forms. The monotonic clocks are left as they are. The file is read
// again at most every 20 ms, so a change reaches the program within that.
//
// No header that declares these functions is included: the definitions
// below must not meet glibc's declarations of them, nor its renaming to the
// 64-bit forms on 32-bit targets.

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int clock_realtime = 0;
constexpr int clock_monotonic = 1;
constexpr int clock_realtime_coarse = 5;
constexpr int clock_realtime_alarm = 8;
constexpr int clock_tai = 11;
constexpr long long reread_ns = 20 * 1000 * 1000;

// The forms of the structures that carry the time: time_t is a long in the
// forms without a suffix, 64 bits in the suffixed ones of 32-bit targets.
struct Native_Timespec
{
    long sec;
    long nsec;
};
struct Native_Timeval
{
    long sec;
    long usec;
};
struct Timespec64
{
    long long sec;
    long nsec;
    long padding;
};
struct Timeval64
{
    long long sec;
    long long usec;
};

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Native_Clock_Gettime = int (*)(int, Native_Timespec *);

bool shifts(int clock)
{
    return clock == clock_realtime || clock == clock_realtime_coarse || clock == clock_realtime_alarm
           || clock == clock_tai;
}

long long parse(const char *text, long length)
{
    long long value = 0;
    bool negative = false;
    long i = 0;
    if (i < length && text[i] == '-') {
        negative = true;
        ++i;
    }
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

long long offset_ns()
{
    static long long offset = 0;
    static long long read_at = -reread_ns;
    static const char *const path = std::getenv("PELLUCAM_TEST_WALL_CLOCK_OFFSET_FILE");
    static const Native_Clock_Gettime native = real<Native_Clock_Gettime>("clock_gettime");
    if (!path || !native)
        return 0;
    Native_Timespec now{};
    native(clock_monotonic, &now);
    const long long now_ns = (long long)now.sec * 1000000000LL + now.nsec;
    if (now_ns - __atomic_load_n(&read_at, __ATOMIC_ACQUIRE) < reread_ns)
        return __atomic_load_n(&offset, __ATOMIC_ACQUIRE);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        char text[32];
        const long length = long(read(file, text, sizeof text));
        close(file);
        if (length > 0)
            __atomic_store_n(&offset, parse(text, length) * 1000000LL, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&read_at, now_ns, __ATOMIC_RELEASE);
    return __atomic_load_n(&offset, __ATOMIC_ACQUIRE);
}

template <typename Seconds, typename Fraction>
void shift(Seconds *seconds, Fraction *fraction, long long per_second)
{
    const long long units_per_ns = 1000000000LL / per_second;
    long long total = (long long)*seconds * per_second + *fraction + offset_ns() / units_per_ns;
    long long whole = total / per_second;
    long long rest = total % per_second;
    if (rest < 0) {
        rest += per_second;
        --whole;
    }
    *seconds = Seconds(whole);
    *fraction = Fraction(rest);
}

// The real function of that name, its answer shifted. Each form has its
// name, so a form's function is looked up once.
template <typename Timespec> int shifted_clock_gettime(const char *name, int clock, Timespec *time)
{
    static const auto next = real<int (*)(int, Timespec *)>(name);
    const int result = next(clock, time);
    if (result == 0 && shifts(clock))
        shift(&time->sec, &time->nsec, 1000000000LL);
    return result;
}

template <typename Timeval> int shifted_gettimeofday(const char *name, Timeval *time, void *zone)
{
    static const auto next = real<int (*)(Timeval *, void *)>(name);
    const int result = next(time, zone);
    if (result == 0 && time)
        shift(&time->sec, &time->usec, 1000000LL);
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int clock_gettime(int clock, Native_Timespec *time)
{
    return shifted_clock_gettime("clock_gettime", clock, time);
}

__attribute__((visibility("default"))) int gettimeofday(Native_Timeval *time, void *zone)
{
    return shifted_gettimeofday("gettimeofday", time, zone);
}

__attribute__((visibility("default"))) long time(long *stored)
{
    Native_Timespec now{};
    clock_gettime(clock_realtime, &now);
    if (stored)
        *stored = now.sec;
    return now.sec;
}

#if __SIZEOF_LONG__ == 4
__attribute__((visibility("default"))) int __clock_gettime64(int clock, Timespec64 *time)
{
    return shifted_clock_gettime("__clock_gettime64", clock, time);
}

__attribute__((visibility("default"))) int __gettimeofday64(Timeval64 *time, void *zone)
{
    return shifted_gettimeofday("__gettimeofday64", time, zone);
}

__attribute__((visibility("default"))) long long __time64(long long *stored)
{
    Timespec64 now{};
    __clock_gettime64(clock_realtime, &now);
    if (stored)
        *stored = now.sec;
    return now.sec;
}
#endif
}
