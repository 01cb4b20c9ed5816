#ifndef PELLUCAM_SOAK_FAULT_SCRIPT_H
#define PELLUCAM_SOAK_FAULT_SCRIPT_H

#include "command_ledger.h"
#include "fault_timeline.h"
#include "picture_ledger.h"
#include "record_account.h"
#include "scripted_pc.h"
#include "simulator_runs.h"
#include "soak_pace.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

// What happens when: commands and pictures at a steady pace, and the faults
// in their turn, one at a time on the PC's side, each noted in the timeline.
class Fault_Script : public QObject
{
public:
    struct Parties
    {
        Scripted_Pc &pc;
        Simulator_Runs &uart;
        Command_Ledger &commands;
        Picture_Ledger &pictures;
        const Record_Account &records;
        Fault_Timeline &timeline;
        const QElapsedTimer &clock;
    };
    Fault_Script(const Fault_Pace &pace, const Parties &with);

    void start();
    // No more commands, requests or faults: what is on its way may arrive.
    void finish();
    int uart_hang_ups() const { return hang_ups; }

private:
    void every(int ms, std::function<void()> what);
    void later(int ms, std::function<void()> what);
    qint64 now() const { return parties.clock.elapsed(); }
    bool may_send() const { return parties.pc.connected() && !finishing; }

    void send_command();
    void send_command_burst();
    void ask_for_picture();
    void drop_pc();
    bool pc_fault_under_way() const;
    void stop_reading();
    void hang_up_uart();

    Fault_Pace pace;
    Parties parties;
    int drops = 0;
    int hang_ups = 0;
    bool finishing = false;
};

// Why a drop of the PC must wait now, or nothing when it may come. Records
// that carry no number (answers, noise) are not told apart when a drop takes
// them in flight: no drop while one may be on its way, be it the answer to a
// command just sent, noise due on the line, or more of a stream that has just
// come. Nor while what waited through a silence of the PC may still be coming in.
QString why_a_drop_waits(const Fault_Timeline &timeline, const Command_Ledger &commands, qint64 now);

// PELLUCAM_SOAK_TRACE set: what the script does, when, on standard error.
void trace(const QElapsedTimer &clock, const QString &event);

#endif
