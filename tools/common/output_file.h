#ifndef PELLUCAM_OUTPUT_FILE_H
#define PELLUCAM_OUTPUT_FILE_H

#include <QByteArray>
#include <QString>

// The files the tools write, each asked about before anything starts, so
// that no work is done for nothing. A failure says "cannot write NAME: WHY".

// Whether a file can be written there: it is writable, or its folder is.
bool can_write(const QString &name, QString *error);

bool write_file(const QString &name, const QByteArray &bytes, QString *error);

// Whether two names lead to the same file, existing or not: the one written
// second would replace the other.
bool same_file(const QString &first, const QString &second);

#endif
