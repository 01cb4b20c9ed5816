#ifndef PELLUCAM_LOG_H
#define PELLUCAM_LOG_H

#include <QLoggingCategory>

// qDebug formats its line before the logging rules drop it: lines written
// for every record are guarded with this, so that they cost nothing while
// the debug log is off.
inline bool debug_log_enabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

// When standard error is the journal (systemd names the stream it gave in
// JOURNAL_STREAM), every line is written behind its syslog priority, <7>
// debug, <6> info, <4> warning, as the journal reads it on standard error.
// Elsewhere nothing changes.
void prefix_priorities_for_the_journal();

#endif
