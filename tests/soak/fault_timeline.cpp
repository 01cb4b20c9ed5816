#include "fault_timeline.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Records from a spell of noise reach the PC within this long of its end,
// and the spell itself starts within this long of its time: the simulator's
// timers, seconds long, fire on the second, and its start takes a while.
constexpr int noise_slack_ms = 1000;
// A command this close to a drop, to a burst or to the end may go unanswered.
constexpr int answer_window_ms = 3000;
// The microcontroller's answers to a burst of commands take this long to come back.
constexpr int command_burst_answers_ms = 10000;
// An answer written this close to a burst of frames may be merged into one.
constexpr int burst_margin_ms = 500;
// Records that carry no number come in streams (noise, a burst's answers):
// one this recent means the stream may go on.
constexpr int unnumbered_quiet_ms = 500;
// Commands are dropped for a closed port from a little before the hang-up
// is seen until the port is open again after the simulator's return.
constexpr int before_outage_ms = 1000;
constexpr int after_outage_ms = 2000;

} // namespace

void Fault_Timeline::uart_up(qint64 at)
{
    if (uart_down_at >= 0)
        uart_outages.emplace_back(uart_down_at, at);
    uart_down_at = -1;
    uart_starts.push_back(at);
}

void Fault_Timeline::uart_down(qint64 at)
{
    uart_down_at = at;
}

bool Fault_Timeline::in_noise(qint64 at) const
{
    const qint64 every = pace.scaled(pace::noise_every_ms);
    return std::any_of(uart_starts.begin(), uart_starts.end(), [&](qint64 start) {
        const qint64 since = at - start + noise_slack_ms;
        return since >= every && since % every < pace::noise_for_ms + 2 * noise_slack_ms;
    });
}

bool Fault_Timeline::in_a_burst(qint64 at) const
{
    const qint64 cycle = pace::burst_every_s * 1000;
    return std::any_of(uart_starts.begin(), uart_starts.end(), [&](qint64 start) {
        const qint64 into_cycle = (at - start) % cycle;
        return at - start >= cycle - burst_margin_ms
               && (into_cycle < pace::burst_for_ms + burst_margin_ms || into_cycle > cycle - burst_margin_ms);
    });
}

bool Fault_Timeline::uart_away(qint64 at) const
{
    return std::any_of(uart_outages.begin(), uart_outages.end(), [at](const std::pair<qint64, qint64> &outage) {
        return at >= outage.first - before_outage_ms && at <= outage.second + after_outage_ms;
    });
}

bool Fault_Timeline::before_a_command_burst(qint64 at) const
{
    return std::any_of(bursts.begin(), bursts.end(),
                       [at](qint64 burst) { return at <= burst && burst - at < answer_window_ms; });
}

bool Fault_Timeline::near_a_drop(qint64 at) const
{
    return std::any_of(drops.begin(), drops.end(), [at](qint64 drop) { return std::abs(drop - at) < answer_window_ms; });
}

bool Fault_Timeline::burst_answers_streaming(qint64 now) const
{
    return !bursts.empty() && now - bursts.back() < command_burst_answers_ms;
}

bool Fault_Timeline::unnumbered_records_streaming(qint64 now) const
{
    return last_unnumbered_at >= 0 && now - last_unnumbered_at < unnumbered_quiet_ms;
}

bool Fault_Timeline::explains_unanswered(qint64 sent_at) const
{
    return uart_away(sent_at) || in_a_burst(sent_at) || in_noise(sent_at) || before_a_command_burst(sent_at)
           || near_a_drop(sent_at);
}

int Fault_Timeline::noise_spells(qint64 end) const
{
    int spells = 0;
    for (size_t i = 0; i < uart_starts.size(); ++i) {
        const qint64 run_end = i + 1 < uart_starts.size() ? uart_starts[i + 1] : end;
        spells += int((run_end - uart_starts[i]) / pace.scaled(pace::noise_every_ms));
    }
    return spells;
}
