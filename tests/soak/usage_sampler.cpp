/*
 * Collects readings of one process over a run and reduces them to ranges, a memory slope and a CPU
 * share. sample reads the process and appends through add; summary then splits the stored samples
 * at half the run and works on both parts. Samples must be added in order of time.
 */
#include "usage_sampler.h"

#include "process_usage.h"

#include <algorithm>

namespace {

using Sample = Usage_Sampler::Sample;
using Samples = std::vector<Sample>;

template <typename Field>
Usage_Sampler::Range range(const Samples &samples, Samples::const_iterator half, Field field)
{
    Usage_Sampler::Range range;
    // front and back need at least one sample; without any, the range stays at zeros.
    if (samples.empty())
        return range;
    const auto peak = [&](Samples::const_iterator begin, Samples::const_iterator end) {
        // Starting from 0 gives an empty half a peak of 0.
        double best = 0;
        for (auto s = begin; s != end; ++s)
            best = std::max(best, double(field(*s)));
        return best;
    };
    range.start = field(samples.front());
    range.end = field(samples.back());
    range.peak = peak(samples.begin(), samples.end());
    range.peak_first_half = peak(samples.begin(), half);
    range.peak_second_half = peak(half, samples.end());
    return range;
}

double slope_per_hour(Samples::const_iterator begin, Samples::const_iterator end)
{
    const double n = double(std::distance(begin, end));
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto s = begin; s != end; ++s) {
        sx += s->seconds;
        sy += s->rss_mb;
        sxx += s->seconds * s->seconds;
        sxy += s->seconds * s->rss_mb;
    }
    const double denominator = n * sxx - sx * sx;
    // The denominator is 0 when all samples share one time; 3600 turns seconds into hours.
    return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator * 3600;
}

} // namespace

bool Usage_Sampler::sample(qint64 pid, double seconds)
{
    const qint64 rss = process_resident_bytes(pid);
    if (rss < 0)
        return false;
    add({seconds, rss / 1048576.0, process_open_descriptors(pid), process_thread_count(pid), process_cpu_seconds(pid)});
    return true;
}

Usage_Sampler::Summary Usage_Sampler::summary(double run_seconds) const
{
    // If no sample reaches the midpoint, the second half is empty.
    const auto half = std::find_if(samples.begin(), samples.end(),
                                   [&](const Sample &s) { return s.seconds >= run_seconds / 2; });
    Summary summary;
    summary.rss_mb = range(samples, half, [](const Sample &s) { return s.rss_mb; });
    summary.descriptors = range(samples, half, [](const Sample &s) { return s.descriptors; });
    summary.threads = range(samples, half, [](const Sample &s) { return s.threads; });
    summary.rss_slope_mb_per_hour = slope_per_hour(half, samples.end());
    // A share needs two readings to take a difference between.
    if (samples.size() > 1)
        summary.cpu_percent = 100 * (samples.back().cpu_seconds - samples.front().cpu_seconds)
                              / (samples.back().seconds - samples.front().seconds);
    return summary;
}
