#ifndef PELLUCAM_SOAK_RECORD_ACCOUNT_H
#define PELLUCAM_SOAK_RECORD_ACCOUNT_H

#include "2_record/message.h"
#include "simulator_runs.h"

#include <QtGlobal>

#include <set>
#include <utility>
#include <vector>

// Where the numbered status frames the simulator wrote went, when they did
// not reach the PC: still unread when the UART hung up, in flight when the PC
// dropped its connection, or taken by the threshold rule into another frame's
// delivery (two frames in one delivery, or a frame cut off by one, count as one).
struct Status_Account
{
    qint64 missing = 0, at_hang_ups = 0, at_pc_drops = 0, by_threshold_rule = 0;
    // Records the daemon took that the PC did not receive, beyond a full
    // queue and what the drops took in flight.
    qint64 lost_beyond = 0;
};

// The records from the UART as the PC received them, against what the
// simulator wrote and what the daemon took. Every delivery the daemon took is
// one record for the PC; only a full queue or a dropped connection may lose
// one. A frame carries its number in the fourth TEC's place; noise, answers
// and frames cut into another's delivery carry none, and so no drop comes
// while they may be in flight.
class Record_Account
{
public:
    // A record from the UART: numbered, it is that frame; noise if its
    // number was received already while noise was on the line, or is beyond
    // any the simulator may have reached. True when it carried a number.
    bool take(const Message &record, bool noise_on_the_line, qint64 number_bound);
    // A record that was not a whole record on the link.
    void malformed() { ++malformed_records; }
    // The PC dropped its connection: what was in flight is lost, between the
    // last numbered frame before and the first after.
    void pc_dropped();
    // Until the first numbered frame after a drop, what the drop took is not
    // known: a hang-up of the UART meanwhile would take its place.
    bool drop_unsettled() const { return gap_open; }

    // Against what the daemon took and dropped for a full queue. A frame
    // missing between the frames around a drop was in flight only as far as
    // records went missing at all; the rest the threshold rule took, as two
    // frames in one delivery beside the drop.
    Status_Account account(const std::vector<Numbered_Run> &runs, qint64 taken, qint64 dropped_for_full_queue) const;

    qint64 received_frames() const { return qint64(received.size()); }
    qint64 records() const { return uart_records; }
    qint64 noise() const { return noise_records; }
    int duplicates() const { return duplicate_frames; }
    int malformed_count() const { return malformed_records; }

private:
    std::set<qint64> received;
    qint64 last_sequence = -1;
    qint64 gap_start = -1;
    bool gap_open = false;
    std::vector<std::pair<qint64, qint64>> gaps; // last numbered before a drop, first after
    qint64 uart_records = 0;
    qint64 noise_records = 0;
    int duplicate_frames = 0;
    int malformed_records = 0;
};

#endif
