/*
 * Both functions trim the word, convert it and check it against inclusive bounds; the error is
 * written only when nothing is returned, and quotes the word untrimmed.
 */
#include "number_words.h"

#include <cmath>

std::optional<qint64> integer_in(const QString &text, qint64 low, qint64 high, const QString &what, QString *error)
{
    bool ok = false;
    // Base 0 goes by the prefix: "0x1F" is 31, and a leading zero means octal, so "010" is 8.
    const qint64 value = text.trimmed().toLongLong(&ok, 0);
    if (!ok || value < low || value > high) {
        *error = QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                     .arg(what).arg(low).arg(high).arg(text);
        return std::nullopt;
    }
    return value;
}

std::optional<double> decimal_in(const QString &text, double low, double high, const QString &what, QString *error)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // NaN would pass both comparisons, so it is ruled out first.
    if (!ok || !std::isfinite(value) || value < low || value > high) {
        *error = QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                     .arg(what).arg(low).arg(high).arg(text);
        return std::nullopt;
    }
    return value;
}
