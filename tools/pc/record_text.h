#ifndef PELLUCAM_RECORD_TEXT_H
#define PELLUCAM_RECORD_TEXT_H

#include "2_record/message.h"

#include <QDateTime>
#include <QString>

// One readable line for a record from the device, marked when it came in the
// backlog that the device kept while no PC was there.
QString describe_record(const Message &record, const QDateTime &time, bool from_backlog = false);

#endif
