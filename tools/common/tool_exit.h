#ifndef PELLUCAM_TOOL_EXIT_H
#define PELLUCAM_TOOL_EXIT_H

#include <QString>

class QCommandLineParser;

// How the tools end: 0 done, 1 a failure they name, 2 a usage error, and
// 128 + N when stopped by signal N.
enum Exit_Status { succeeded = 0, failed = 1, refused = 2 };

// One line on standard error behind the program's name; returns status.
int complain(const QString &message, int status);

// The parser's own error, as one line that points to --help.
QString usage_error(const QCommandLineParser &parser);

#endif
