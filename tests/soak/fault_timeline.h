#ifndef PELLUCAM_SOAK_FAULT_TIMELINE_H
#define PELLUCAM_SOAK_FAULT_TIMELINE_H

#include "soak_pace.h"

#include <QtGlobal>

#include <utility>
#include <vector>

// When each fault happened, in milliseconds of the soak's clock, and what
// that explains: a command unanswered near one, a drop that must wait for
// records that carry no number to stop streaming.
class Fault_Timeline
{
public:
    explicit Fault_Timeline(const Fault_Pace &pace)
        : pace(pace)
    {
    }

    void uart_up(qint64 at);
    void uart_down(qint64 at);
    void pc_dropped(qint64 at) { drops.push_back(at); }
    void command_burst(qint64 at) { bursts.push_back(at); }
    void pc_reads_again(qint64 at) { silence_ended_at = at; }
    // A record that carries no number reached the PC.
    void unnumbered_record(qint64 at) { last_unnumbered_at = at; }

    // Within a spell of random bytes on the line, or the time its records
    // take to reach the PC.
    bool in_noise(qint64 at) const;
    // An answer written among a burst of frames may reach the daemon merged
    // with one, and the threshold rule keeps only the first.
    bool in_a_burst(qint64 at) const;
    bool uart_away(qint64 at) const;
    // A command just before a burst of them may give way to it, in the
    // daemon's buffer or in the simulator's queue of answers.
    bool before_a_command_burst(qint64 at) const;
    // A command this close to a drop may go unanswered.
    bool near_a_drop(qint64 at) const;
    // The answers to the last burst of commands may still be coming back.
    bool burst_answers_streaming(qint64 now) const;
    // Records that carry no number came a moment ago: more may be on their
    // way, whatever the windows above say on a slow machine.
    bool unnumbered_records_streaming(qint64 now) const;
    // When the PC last read again after a silence, -1 before any.
    qint64 read_again_at() const { return silence_ended_at; }
    // Whether a command sent then may go unanswered for any of the above.
    bool explains_unanswered(qint64 sent_at) const;

    // Spells of noise the runs of the simulator had time for, up to the end.
    int noise_spells(qint64 end) const;
    int command_bursts() const { return int(bursts.size()); }

private:
    Fault_Pace pace;
    std::vector<qint64> uart_starts;
    std::vector<std::pair<qint64, qint64>> uart_outages; // down, up again
    qint64 uart_down_at = -1;
    std::vector<qint64> drops;
    std::vector<qint64> bursts;
    qint64 silence_ended_at = -1;
    qint64 last_unnumbered_at = -1;
};

#endif
