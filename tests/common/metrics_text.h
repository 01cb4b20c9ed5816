#ifndef PELLUCAM_METRICS_TEXT_H
#define PELLUCAM_METRICS_TEXT_H

#include "1_ground/counters.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// The samples of a file in the Prometheus text format, by name and labels:
// what the soak and the tests read of the daemon's metrics file. Comments (# HELP, # TYPE) and
// blank lines are passed over; a line that is not a sample, or a text that
// does not end its last line, makes the whole unreadable, as a file cut short
// would be.
class Metrics_Text
{
public:
    using Labels = std::vector<std::pair<QByteArray, QByteArray>>;

    // False, with the first line it could not read, when the text is not whole.
    bool parse(const QByteArray &text, QByteArray *bad_line = nullptr);
    // The sample with exactly these labels, in any order.
    std::optional<double> value(const QByteArray &name, const Labels &labels = {}) const;
    size_t size() const { return samples.size(); }

private:
    static bool parse_sample(const QByteArray &line, QByteArray *key, double *value);
    static QByteArray key_of(const QByteArray &name, Labels labels);

    std::map<QByteArray, double> samples;
};

// The daemon's count as its metrics file names it (the counters' own table
// says how), or -1 when the file lacks it.
qint64 daemon_count(const Metrics_Text &metrics, Counter counter);

// The file as one whole text: it is replaced by a rename, never written in
// place, so that one reading gets one version; a reading that is not whole
// (no file yet, or not one the daemon wrote) is tried again a few times.
bool read_metrics_file(const QString &path, Metrics_Text *metrics, QString *error);

#endif
