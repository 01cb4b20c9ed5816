/*
 * Counts lines by phrase, each phrase in an interval of its own that starts with its first line.
 * admit() first closes the intervals that have run out, then counts the new line and says whether
 * to write it. Closing an interval erases its entry, and yields a summary only if lines were left
 * out. The public methods take the lock; the private ones rely on it being held.
 */
#include "1_ground/log_limiter.h"

namespace {

// Lines of the phrases shared once max_limited_phrases are counted apart.
const QString other_phrases = QStringLiteral("ostatni");

} // namespace

// "Retry 12: lost" gives "Retry". A line that starts with a digit or a quote gives the empty
// phrase, which is counted like any other.
QString log_phrase(const QString &line)
{
    int end = 0;
    while (end < line.size()) {
        const QChar c = line.at(end);
        if (c.isDigit() || c == QLatin1Char(':') || c == QLatin1Char('/') || c == QLatin1Char('"'))
            break;
        ++end;
    }
    return line.left(end).trimmed();
}

Log_Limiter::Log_Limiter(int lines_per_phrase, qint64 interval_ms, int max_phrases)
    : lines_per_phrase(lines_per_phrase)
    , interval_ms(interval_ms)
    , max_phrases(size_t(max_phrases))
{
}

Log_Limiter::Verdict Log_Limiter::admit(QtMsgType type, const QString &line, qint64 now_ms)
{
    Verdict verdict;
    QString phrase = log_phrase(line);
    const std::lock_guard<std::mutex> locked(lock);
    // Done before the lookup, so that a phrase whose interval is over starts afresh and expired
    // entries make room.
    end_intervals(now_ms, &verdict.summaries);
    // The shared phrase gets an entry beyond the limit, so the map holds at most 129 with the
    // default of 128.
    if (phrases.find(phrase) == phrases.end() && phrases.size() >= max_phrases)
        phrase = other_phrases;
    const auto found = phrases.find(phrase);
    Phrase &counts = found != phrases.end() ? found->second : phrases[phrase];
    if (found == phrases.end())
        counts.interval_start = now_ms;
    counts.type = type;
    // With a limit of 5, seven lines in one interval give five written and two left out.
    verdict.write = counts.written < lines_per_phrase;
    if (verdict.write)
        ++counts.written;
    else
        ++counts.left_out;
    return verdict;
}

std::vector<Log_Limiter::Summary> Log_Limiter::ended(qint64 now_ms)
{
    std::vector<Summary> summaries;
    const std::lock_guard<std::mutex> locked(lock);
    end_intervals(now_ms, &summaries);
    return summaries;
}

std::vector<Log_Limiter::Summary> Log_Limiter::pending()
{
    std::vector<Summary> summaries;
    const std::lock_guard<std::mutex> locked(lock);
    for (auto it = phrases.begin(); it != phrases.end();)
        end_interval(it++, &summaries);
    return summaries;
}

void Log_Limiter::end_intervals(qint64 now_ms, std::vector<Summary> *summaries)
{
    for (auto it = phrases.begin(); it != phrases.end();) {
        // An interval begun at 1000 with a length of 10000 is over at exactly 11000.
        if (now_ms - it->second.interval_start < interval_ms)
            ++it;
        else
            end_interval(it++, summaries);
    }
}

void Log_Limiter::end_interval(std::map<QString, Phrase>::iterator phrase, std::vector<Summary> *summaries)
{
    if (phrase->second.left_out > 0)
        summaries->push_back({phrase->second.type, summary(phrase->first, phrase->second.left_out)});
    phrases.erase(phrase);
}

QString Log_Limiter::summary(const QString &phrase, int left_out) const
{
    return QStringLiteral("vynechano opakovani: \"%1\" %2x za poslednich %3 s")
        .arg(phrase)
        .arg(left_out)
        .arg(interval_ms / 1000.0);
}
