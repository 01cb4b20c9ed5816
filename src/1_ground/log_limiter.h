#ifndef PELLUCAM_LOG_LIMITER_H
#define PELLUCAM_LOG_LIMITER_H

#include <QString>
#include <QtGlobal>

#include <map>
#include <mutex>
#include <vector>

// Lines of one phrase beyond this many in one interval are left out, and one
// summary line says how many: a noisy UART or a flood from the PC must not
// drown the log (journald's default rate limit for a service is 10,000 lines
// in 30 s, and beyond it the journal drops every line of the service alike).
constexpr int log_lines_per_phrase = 5;
constexpr int log_limit_interval_ms = 10000;
// Phrases counted apart; lines of further phrases share one count, so that
// outside text mistaken for a phrase cannot grow the daemon.
constexpr int max_limited_phrases = 128;
// How often the daemon looks for intervals that have ended, to write their
// summaries when no further line comes.
constexpr int log_summary_check_ms = 1000;

// The fixed phrase a line starts with: its text up to the first digit, colon,
// slash or quote, where what the line names begins.
QString log_phrase(const QString &line);

// Decides which warning and info lines are written, by their phrase, against
// a clock the caller gives (milliseconds, never going back). Safe from any
// thread.
class Log_Limiter
{
public:
    explicit Log_Limiter(int lines_per_phrase = log_lines_per_phrase, qint64 interval_ms = log_limit_interval_ms,
                         int max_phrases = max_limited_phrases);

    // A phrase's summary line, at the level of the phrase's last line.
    struct Summary
    {
        QtMsgType type = QtInfoMsg;
        QString line;
    };
    struct Verdict
    {
        bool write = false;
        // Summaries of intervals that have ended, to be written first.
        std::vector<Summary> summaries;
    };
    Verdict admit(QtMsgType type, const QString &line, qint64 now_ms);
    // Summaries of the intervals that have ended by now, for a quiet log.
    std::vector<Summary> ended(qint64 now_ms);
    // Summaries of every interval with lines left out, ended or not, for the
    // stop; their phrases start afresh.
    std::vector<Summary> pending();

private:
    struct Phrase
    {
        qint64 interval_start = 0;
        int written = 0;
        int left_out = 0;
        QtMsgType type = QtInfoMsg;
    };
    void end_intervals(qint64 now_ms, std::vector<Summary> *summaries);
    void end_interval(std::map<QString, Phrase>::iterator phrase, std::vector<Summary> *summaries);
    QString summary(const QString &phrase, int left_out) const;

    const int lines_per_phrase;
    const qint64 interval_ms;
    const size_t max_phrases;
    std::mutex lock;
    std::map<QString, Phrase> phrases;
};

#endif
