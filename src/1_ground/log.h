#ifndef PELLUCAM_LOG_H
#define PELLUCAM_LOG_H

#include "1_ground/log_limiter.h"

#include <QLoggingCategory>

// qDebug formats its line before the logging rules drop it: lines written
// for every record are guarded with this, so that they cost nothing while
// the debug log is off.
inline bool debug_log_enabled()
{
    return QLoggingCategory::defaultCategory()->isDebugEnabled();
}

// Lines an admin may want to see beside the warnings but need not act on
// (the PC's software not listening between its sessions): qCInfo(notice_log)
// writes them at syslog's notice level, <5>, which journalctl -p notice
// shows and -p warning does not.
Q_DECLARE_LOGGING_CATEGORY(notice_log)

// Every line of the daemon goes through one handler: warning and info lines
// through the limiter of log_limiter.h, debug lines as they are (they have their own
// bound). When standard error is the journal (systemd names the stream it
// gave in JOURNAL_STREAM), every line is written behind its syslog priority,
// <7> debug, <6> info, <5> notice, <4> warning, as the journal reads it on
// standard error.
void install_log_handler();

// Writes the summaries of intervals that have ended; called now and then so
// that a flood that stops is still summed up.
void write_ended_log_summaries();
// Writes every summary still pending, at the stop: no line held back is lost
// with it.
void write_pending_log_summaries();

#endif
