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

#endif
