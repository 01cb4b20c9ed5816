#ifndef PELLUCAM_NUMBER_WORDS_H
#define PELLUCAM_NUMBER_WORDS_H

#include <QString>

#include <optional>

// A number from a person's word, within its range; nothing, with why ("WHAT
// must be ... from LOW to HIGH, not "TEXT""), otherwise. Whole numbers may be
// written in hex (0x..).
std::optional<qint64> integer_in(const QString &text, qint64 low, qint64 high, const QString &what, QString *error);
std::optional<double> decimal_in(const QString &text, double low, double high, const QString &what, QString *error);

#endif
