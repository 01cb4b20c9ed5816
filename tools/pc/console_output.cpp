/*
 * Flushes each printed line, so that a reader on a pipe gets it at once; 1001 ms rounds up to 2 s.
 */
#include "console_output.h"

#include <QTextStream>

#include <cstdio>

void print(const QString &line)
{
    static QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

void tell(const QString &line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

qint64 whole_seconds(qint64 ms)
{
    return (ms + 999) / 1000;
}
