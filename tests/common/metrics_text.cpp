#include "metrics_text.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// A reading that is not whole is tried again this many times, this far
// apart: the daemon rewrites the file every few seconds at most.
constexpr int read_attempts = 5;
constexpr int read_retry_ms = 200;

bool is_name_character(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
}

// The format's values: a number, NaN, or an infinity with its sign.
std::optional<double> number(const QByteArray &text)
{
    if (text == "NaN")
        return std::nan("");
    if (text == "+Inf" || text == "Inf")
        return HUGE_VAL;
    if (text == "-Inf")
        return -HUGE_VAL;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// A label's value from just behind its opening quote to its closing one,
// the format's escapes (\\, \", \n) read.
bool label_value(const QByteArray &line, int *at, QByteArray *value)
{
    for (; *at < line.size(); ++*at) {
        const char c = line.at(*at);
        if (c == '"') {
            ++*at;
            return true;
        }
        if (c == '\\') {
            if (++*at == line.size())
                return false;
            const char escaped = line.at(*at);
            *value += escaped == 'n' ? '\n' : escaped;
            continue;
        }
        *value += c;
    }
    return false;
}

} // namespace

bool Metrics_Text::parse(const QByteArray &text, QByteArray *bad_line)
{
    samples.clear();
    const auto refuse = [&](const QByteArray &line) {
        if (bad_line)
            *bad_line = line;
        samples.clear();
        return false;
    };
    if (!text.isEmpty() && !text.endsWith('\n'))
        return refuse(text.mid(text.lastIndexOf('\n') + 1));
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QByteArray key;
        double value = 0;
        if (!parse_sample(line, &key, &value))
            return refuse(line);
        samples[key] = value;
    }
    return true;
}

// name{label="value",...} value [timestamp]
bool Metrics_Text::parse_sample(const QByteArray &line, QByteArray *key, double *value)
{
    int at = 0;
    while (at < line.size() && is_name_character(line.at(at), at == 0))
        ++at;
    const QByteArray name = line.left(at);
    if (name.isEmpty())
        return false;
    Labels labels;
    if (at < line.size() && line.at(at) == '{') {
        ++at;
        for (;;) {
            while (at < line.size() && (line.at(at) == ' ' || line.at(at) == ','))
                ++at;
            if (at < line.size() && line.at(at) == '}') {
                ++at;
                break;
            }
            const int start = at;
            while (at < line.size() && is_name_character(line.at(at), at == start))
                ++at;
            const QByteArray label = line.mid(start, at - start);
            if (label.isEmpty() || at + 1 >= line.size() || line.at(at) != '=' || line.at(at + 1) != '"')
                return false;
            at += 2;
            QByteArray text;
            if (!label_value(line, &at, &text))
                return false;
            labels.emplace_back(label, text);
        }
    }
    // The value, and perhaps a time stamp, apart from what goes before.
    if (at == line.size() || (line.at(at) != ' ' && line.at(at) != '\t'))
        return false;
    const QList<QByteArray> rest = line.mid(at).simplified().split(' ');
    if (rest.size() > 2)
        return false;
    const std::optional<double> parsed = number(rest.first());
    if (!parsed || (rest.size() == 2 && !number(rest.last())))
        return false;
    *key = key_of(name, labels);
    *value = *parsed;
    return true;
}

QByteArray Metrics_Text::key_of(const QByteArray &name, Labels labels)
{
    std::sort(labels.begin(), labels.end());
    QByteArray key = name;
    for (const auto &label : labels)
        key += '\n' + label.first + '=' + label.second;
    return key;
}

std::optional<double> Metrics_Text::value(const QByteArray &name, const Labels &labels) const
{
    const auto found = samples.find(key_of(name, labels));
    return found == samples.end() ? std::nullopt : std::optional<double>(found->second);
}

qint64 daemon_count(const Metrics_Text &metrics, Counter counter)
{
    const Counter_Entry &entry = counter_table[size_t(counter)];
    Metrics_Text::Labels labels;
    if (entry.metric.label)
        labels.emplace_back(entry.metric.label, entry.label_value);
    const std::optional<double> value = metrics.value(entry.metric.name, labels);
    return value && std::isfinite(*value) ? std::llround(*value) : -1;
}

bool read_metrics_file(const QString &path, Metrics_Text *metrics, QString *error)
{
    for (int attempt = 0; attempt < read_attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(read_retry_ms));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            continue;
        }
        QByteArray bad_line;
        if (metrics->parse(file.readAll(), &bad_line))
            return true;
        *error = QStringLiteral("%1 is not whole: %2").arg(path, QString::fromUtf8(bad_line));
    }
    return false;
}
