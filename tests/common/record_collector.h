#ifndef PELLUCAM_TEST_RECORD_COLLECTOR_H
#define PELLUCAM_TEST_RECORD_COLLECTOR_H

#include "2_record/message.h"

#include <QList>
#include <QObject>

// Receives records on the test's thread, through queued connections, from a
// worker that runs on a thread of its own.
class Record_Collector : public QObject
{
    Q_OBJECT
public:
    QList<Message> records;

public slots:
    void take(Message record) { records.append(record); }
};

#endif
