#include "command_ledger.h"

#include "3_uart_link/frame_codec.h"
#include "fake_pc.h"

namespace {

// Set-points of the steady stream, from this one up in these steps, come
// round again after this many.
constexpr float lowest_setpoint = -20;
constexpr float setpoint_step = 0.05f;
constexpr int setpoints_before_repeating = 800;
// A burst's set-points, apart from the steady stream's.
constexpr float burst_setpoint = 30;
constexpr float burst_step = 1.0f / 1024;
// What a command whose answer is late may still get, at the end.
constexpr int end_window_ms = 3000;

} // namespace

Message Command_Ledger::next(qint64 now)
{
    Sent command;
    command.sent_ms = now;
    Message m;
    const int n = int(commands.size());
    if (n % 2 == 0) {
        m.type = set_point_command;
        m.target_regulated_temperature = lowest_setpoint + float(n % setpoints_before_repeating) * setpoint_step;
        command.answer_type = set_point_status;
        command.setpoint = m.target_regulated_temperature;
    } else {
        m.type = raw_bytes_command;
        m.data = QByteArray(1, char(n)) + char(n >> 8) + char(n >> 16);
        command.answer_type = raw_bytes_status;
        command.raw = m.data;
    }
    commands.push_back(command);
    return m;
}

QByteArray Command_Ledger::burst(int size, qint64 now)
{
    QByteArray burst;
    Message m;
    m.type = set_point_command;
    for (int i = 0; i < size; ++i) {
        m.target_regulated_temperature = burst_setpoint + float(i) * burst_step;
        burst += framed(struct_toarray(m));
    }
    Sent last;
    last.sent_ms = now;
    last.answer_type = set_point_status;
    last.setpoint = m.target_regulated_temperature;
    commands.push_back(last);
    return burst;
}

// Set-points come round again: an answer belongs to the latest command it
// matches, not to an old one whose answer was lost.
bool Command_Ledger::take_answer(const Message &record)
{
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
        Sent &command = *it;
        if (command.answered || command.answer_type != record.type)
            continue;
        if ((record.type == set_point_status && command.setpoint == record.target_regulated_temperature)
            || (record.type == raw_bytes_status && command.raw == record.data)) {
            command.answered = true;
            return true;
        }
    }
    return false;
}

bool Command_Ledger::answer_due(qint64 now, int within_ms) const
{
    for (auto it = commands.rbegin(); it != commands.rend() && now - it->sent_ms < within_ms; ++it) {
        if (!it->answered)
            return true;
    }
    return false;
}

bool Command_Ledger::answered_since(qint64 at) const
{
    for (auto it = commands.rbegin(); it != commands.rend() && it->sent_ms >= at; ++it) {
        if (it->answered)
            return true;
    }
    return false;
}

Command_Ledger::Tally Command_Ledger::tally(const Fault_Timeline &timeline, qint64 end) const
{
    Tally tally;
    tally.sent = int(commands.size());
    for (const Sent &command : commands) {
        if (command.answered)
            ++tally.answered;
        else if (timeline.explains_unanswered(command.sent_ms) || command.sent_ms > end - end_window_ms)
            ++tally.unanswered_explained;
        else
            ++tally.unanswered;
    }
    return tally;
}
