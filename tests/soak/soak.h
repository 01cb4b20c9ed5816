#ifndef PELLUCAM_SOAK_SOAK_H
#define PELLUCAM_SOAK_SOAK_H

#include "child_process.h"
#include "command_ledger.h"
#include "fault_script.h"
#include "fault_timeline.h"
#include "picture_ledger.h"
#include "record_account.h"
#include "scripted_pc.h"
#include "simulator_runs.h"
#include "soak_report.h"
#include "usage_sampler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>

// The built daemon for N minutes on loopback, against the microcontroller
// simulator and a scripted control PC; what it counted, read from its
// metrics file at its stop, against what the PC received.
class Soak : public QObject
{
public:
    explicit Soak(int minutes);
    // 0 when it passed.
    int run();

private:
    QString work_file(const QString &name) const;
    void start_daemon();
    void take(const Message &record);
    void sample();
    void finish();
    void stop();
    void stop_daemon_once_connected(int checks_left);
    Soak_Figures figures();

    const qint64 duration_ms;
    const Fault_Pace pace;
    QTemporaryDir work;
    QElapsedTimer clock;
    Child_Process daemon;
    Scripted_Pc pc;
    Simulator_Runs uart;
    Fault_Timeline timeline{pace};
    Command_Ledger commands;
    Picture_Ledger pictures;
    Record_Account records;
    Usage_Sampler usage;
    Fault_Script script;
    bool stopped_cleanly = false;
};

#endif
