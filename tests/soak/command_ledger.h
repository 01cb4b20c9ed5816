#ifndef PELLUCAM_SOAK_COMMAND_LEDGER_H
#define PELLUCAM_SOAK_COMMAND_LEDGER_H

#include "2_record/message.h"
#include "fault_timeline.h"

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The commands the PC sent and the microcontroller's answers to them: a
// set-point comes back as a status frame of type 9 with its value, raw bytes
// as one of type 14 with the same bytes.
class Command_Ledger
{
public:
    // The next command of the steady stream, set-points and raw bytes in turn.
    Message next(qint64 now);
    // A burst of set-points at once, framed as on the link; only its last,
    // which must reach the microcontroller, is kept to be answered.
    QByteArray burst(int size, qint64 now);
    // True when the record answers a command not yet answered.
    bool take_answer(const Message &record);
    // Sent within this long and not yet answered: its answer is on its way.
    bool answer_due(qint64 now, int within_ms) const;
    // One sent then or later has been answered: what the link carried
    // before its answer has come in.
    bool answered_since(qint64 at) const;

    struct Tally
    {
        int sent = 0, answered = 0, unanswered_explained = 0, unanswered = 0;
    };
    // A command may go unanswered near a fault, or in the last moments of the run.
    Tally tally(const Fault_Timeline &timeline, qint64 end) const;

private:
    struct Sent
    {
        quint8 answer_type;
        float setpoint;
        QByteArray raw;
        qint64 sent_ms;
        bool answered = false;
    };
    std::vector<Sent> commands;
};

#endif
