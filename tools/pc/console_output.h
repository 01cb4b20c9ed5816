#ifndef PELLUCAM_CONSOLE_OUTPUT_H
#define PELLUCAM_CONSOLE_OUTPUT_H

#include <QString>

// What the console has to show, the records and results, goes to standard
// output; what it is doing, to standard error.
void print(const QString &line);
void tell(const QString &line);

// A wait as the console says it: whole seconds, rounded up.
qint64 whole_seconds(qint64 ms);

#endif
