/*
 * Sorts the records from the UART as they arrive, and at the end finds a cause for each frame
 * number that did not. take() keeps the set of numbers received and closes the gap that
 * pc_dropped() opened; account() then walks the simulator's runs against that set. Gaps and runs
 * are compared by number alone, so the numbers must go on rising from one run to the next.
 */
#include "record_account.h"

#include "3_uart_link/frame_codec.h"

#include <algorithm>
#include <cmath>

bool Record_Account::take(const Message &record, bool noise_on_the_line, qint64 number_bound)
{
    ++uart_records;
    // Noise whose first byte is 2 reaches the PC as a record of type 2, with
    // none of a request's fields.
    if (record.type == picture_reply_type) {
        ++noise_records;
        return false;
    }
    if (record.type != temperature_status)
        return false;
    const float number = record.temp_tec4;
    const bool numbered = std::isfinite(number) && number >= 0 && number < number_bound && number == std::floor(number);
    if (!numbered || (noise_on_the_line && received.count(qint64(number)))) {
        noise_records += noise_on_the_line ? 1 : 0;
        return false;
    }
    const qint64 sequence = qint64(number);
    if (!received.insert(sequence).second)
        ++duplicate_frames;
    if (gap_open) {
        gaps.emplace_back(gap_start, sequence);
        gap_open = false;
    }
    last_sequence = std::max(last_sequence, sequence);
    return true;
}

void Record_Account::pc_dropped()
{
    // A second drop before any numbered frame widens the open gap: it keeps its first start and
    // ends at the next frame to arrive.
    if (gap_open)
        return;
    gap_start = last_sequence;
    gap_open = true;
}

Status_Account Record_Account::account(const std::vector<Numbered_Run> &runs, qint64 taken,
                                       qint64 dropped_for_full_queue) const
{
    Status_Account account;
    qint64 in_gaps = 0;
    for (const Numbered_Run &run : runs) {
        qint64 last_received = -1;
        for (qint64 s = run.first; s < run.next; ++s) {
            if (received.count(s))
                last_received = s;
        }
        for (qint64 s = run.first; s < run.next; ++s) {
            if (received.count(s))
                continue;
            ++account.missing;
            const bool at_drop = std::any_of(gaps.begin(), gaps.end(), [s](const std::pair<qint64, qint64> &gap) {
                return s > gap.first && s < gap.second;
            });
            // In a run of 100 to 109 whose last frame received is 107, a missing 108 or 109 is put
            // down to the hang-up, even if a gap spans it too; a missing 104 is looked for in the
            // gaps.
            if (s > last_received)
                ++account.at_hang_ups;
            else if (at_drop)
                ++in_gaps;
            else
                ++account.by_threshold_rule;
        }
    }
    // With 1000 taken, 2 dropped for a full queue and 995 received, 3 records are missing. If 5
    // frames are missing in gaps, 3 are put down to the drops and 2 to the threshold rule, and
    // nothing is lost beyond; with only 1 in the gaps, 2 are lost beyond.
    const qint64 records_missing = std::max<qint64>(0, taken - dropped_for_full_queue - uart_records);
    account.at_pc_drops = std::min(in_gaps, records_missing);
    account.by_threshold_rule += in_gaps - account.at_pc_drops;
    account.lost_beyond = records_missing - account.at_pc_drops;
    return account;
}
