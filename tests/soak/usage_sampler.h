#ifndef PELLUCAM_SOAK_USAGE_SAMPLER_H
#define PELLUCAM_SOAK_USAGE_SAMPLER_H

#include <QtGlobal>

#include <vector>

// What the daemon uses, sampled from the kernel's account as it runs, and
// whether it grew: over the second half against the first.
class Usage_Sampler
{
public:
    struct Sample
    {
        double seconds;
        double rss_mb;
        int descriptors;
        int threads;
        double cpu_seconds;
    };

    // False when the process is not there.
    bool sample(qint64 pid, double seconds);
    void add(const Sample &sample) { samples.push_back(sample); }

    struct Range
    {
        double start = 0, peak = 0, end = 0, peak_first_half = 0, peak_second_half = 0;
    };
    struct Summary
    {
        Range rss_mb, descriptors, threads;
        // Least squares over the second half.
        double rss_slope_mb_per_hour = 0;
        double cpu_percent = 0;
    };
    // The halves split at half the run's length.
    Summary summary(double run_seconds) const;

private:
    std::vector<Sample> samples;
};

#endif
