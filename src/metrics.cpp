#include "metrics.h"

#include "health.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Counter = std::atomic<quint64> Health_Counters::*;

// Each cause is one row; its label value names it.
const std::pair<const char *, Counter> record_drop_causes[] = {
    {"queue_full", &Health_Counters::dropped_queue_full},
    {"incomplete", &Health_Counters::dropped_incomplete},
    {"too_large", &Health_Counters::dropped_oversized},
    {"cut_off", &Health_Counters::dropped_partial},
    {"picture_request_refused", &Health_Counters::refused_requests},
};

const std::pair<const char *, Counter> command_drop_causes[] = {
    {"uart_closed", &Health_Counters::dropped_commands},
    {"buffer_full", &Health_Counters::dropped_commands_full},
};

// The temperature frame's floats that are temperatures, by their label.
const char *const temperature_sensors[] = {"tec1", "tec2", "tec3", "tec4", "mosfet"};
constexpr int voltage_float = 5;

std::vector<std::pair<const char *, quint64>> read_causes(const std::pair<const char *, Counter> *begin,
                                                           const std::pair<const char *, Counter> *end)
{
    std::vector<std::pair<const char *, quint64>> counts;
    for (auto cause = begin; cause != end; ++cause)
        counts.emplace_back(cause->first, (health().*(cause->second)).load());
    return counts;
}

// As the format spells them: NaN, +Inf, -Inf, else the fewest digits that
// read back as the same float (never the locale's decimal comma).
QByteArray float_value(float value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    QByteArray text;
    for (int digits = 6; digits <= std::numeric_limits<float>::max_digits10; ++digits) {
        text = QByteArray::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            break;
    }
    return text;
}

QByteArray seconds_value(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

QByteArray escaped(const QByteArray &text, bool in_label)
{
    QByteArray out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && in_label)
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

class Exposition
{
public:
    void family(const char *name, const char *type, const char *help)
    {
        text += QByteArray("# HELP ") + name + ' ' + escaped(help, false) + '\n';
        text += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }

    void sample(const char *name, const QByteArray &value)
    {
        text += QByteArray(name) + ' ' + value + '\n';
    }

    void sample(const char *name, const char *label, const QByteArray &label_value, const QByteArray &value)
    {
        text += QByteArray(name) + '{' + label + "=\"" + escaped(label_value, true) + "\"} " + value + '\n';
    }

    void single(const char *name, const char *type, const char *help, const QByteArray &value)
    {
        family(name, type, help);
        sample(name, value);
    }

    void by_cause(const char *name, const char *help, const std::vector<std::pair<const char *, quint64>> &counts)
    {
        family(name, "counter", help);
        for (const auto &count : counts)
            sample(name, "cause", count.first, QByteArray::number(count.second));
    }

    QByteArray text;
};

QByteArray flag(bool value)
{
    return value ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

void log_failure_once(const QString &path, const QString &error, QString *last_error)
{
    if (error != *last_error)
        qWarning().noquote() << "metriky nelze zapsat" << path + QLatin1Char(':') << error;
    *last_error = error;
}

} // namespace

Metrics_Readings::Metrics_Readings()
{
    for (std::atomic<float> &value : temperature_frame)
        value.store(std::numeric_limits<float>::quiet_NaN());
}

Metrics_Readings &metrics_readings()
{
    static Metrics_Readings readings;
    return readings;
}

void note_status_frame(const QByteArray &frame, const Message &status, bool max_temperature_ok)
{
    Metrics_Readings &readings = metrics_readings();
    readings.last_status_frame_ms = QDateTime::currentMSecsSinceEpoch();
    readings.over_temperature = !max_temperature_ok;
    if (status.type != 6)
        return;
    const float floats[temperature_frame_floats] = {status.temp_tec1, status.temp_tec2,   status.temp_tec3,
                                                     status.temp_tec4, status.temp_mosfet, status.measured_voltage};
    // A float the frame lacks keeps its last reported value.
    for (int i = 0; i < temperature_frame_floats_in(frame.size()); ++i)
        readings.temperature_frame[size_t(i)] = floats[i];
}

Metrics_Snapshot take_metrics_snapshot(const QString &version, qint64 start_time_ms)
{
    const Health_Counters &counters = health();
    const Metrics_Readings &readings = metrics_readings();
    Metrics_Snapshot s;
    s.version = version;
    s.start_time_ms = start_time_ms;
    s.pc_link_up = readings.pc_link_up;
    s.uart_open = readings.uart_open;
    s.over_temperature = readings.over_temperature;
    s.status_frames = counters.status_frames;
    s.merged_deliveries = counters.merged_deliveries;
    s.records_dropped = read_causes(std::begin(record_drop_causes), std::end(record_drop_causes));
    s.commands_sent = readings.commands_sent;
    s.commands_dropped = read_causes(std::begin(command_drop_causes), std::end(command_drop_causes));
    s.pictures_taken = counters.pictures_taken;
    s.pictures_failed = counters.pictures_failed;
    s.pictures_waiting = readings.pictures_waiting;
    s.pc_connections = counters.pc_connections;
    s.uart_openings = counters.uart_openings;
    s.queued_records = counters.queued_records;
    s.queued_bytes = counters.queued_bytes;
    for (size_t i = 0; i < s.temperature_frame.size(); ++i)
        s.temperature_frame[i] = readings.temperature_frame[i];
    s.last_status_frame_ms = readings.last_status_frame_ms;
    return s;
}

QByteArray format_metrics(const Metrics_Snapshot &s)
{
    Exposition out;
    out.family("pellucam_info", "gauge", "The daemon's version, as its label; always 1.");
    out.sample("pellucam_info", "version", s.version.toUtf8(), "1");
    out.single("pellucam_start_time_seconds", "gauge", "When the daemon started, in seconds since the epoch.",
               seconds_value(s.start_time_ms));
    out.single("pellucam_pc_link_up", "gauge", "1 while the connection to the control PC stands.",
               flag(s.pc_link_up));
    out.single("pellucam_uart_open", "gauge", "1 while the UART to the microcontroller is open.", flag(s.uart_open));
    out.single("pellucam_over_temperature", "gauge",
               "1 while the microcontroller reports its maximum temperature exceeded (pictures wait).",
               flag(s.over_temperature));
    out.single("pellucam_status_frames_total", "counter", "Status frames taken from the UART and handed to the PC link.",
               QByteArray::number(s.status_frames));
    out.single("pellucam_merged_deliveries_total", "counter",
               "Status frames that came in one delivery with bytes of the next (longer than any one frame).",
               QByteArray::number(s.merged_deliveries));
    out.by_cause("pellucam_records_dropped_total", "Records dropped, by cause.", s.records_dropped);
    out.single("pellucam_commands_sent_total", "counter", "Command frames written to the microcontroller.",
               QByteArray::number(s.commands_sent));
    out.by_cause("pellucam_commands_dropped_total", "Commands for the microcontroller dropped, by cause.",
                 s.commands_dropped);
    out.single("pellucam_pictures_taken_total", "counter", "Pictures the capture tool took.",
               QByteArray::number(s.pictures_taken));
    out.single("pellucam_pictures_failed_total", "counter",
               "Captures that failed; the reply carried the request's own payload.",
               QByteArray::number(s.pictures_failed));
    out.single("pellucam_pictures_waiting", "gauge",
               "Picture requests waiting for their capture (for the one before, the temperature or room).",
               QByteArray::number(s.pictures_waiting));
    out.single("pellucam_pc_connections_total", "counter", "Connections made to the control PC, the first included.",
               QByteArray::number(s.pc_connections));
    out.single("pellucam_uart_openings_total", "counter", "Openings of the UART, the first included.",
               QByteArray::number(s.uart_openings));
    out.single("pellucam_pc_queue_records", "gauge", "Records waiting to go to the PC.",
               QByteArray::number(s.queued_records));
    out.single("pellucam_pc_queue_bytes", "gauge", "Memory the records waiting for the PC take, in bytes.",
               QByteArray::number(s.queued_bytes));
    out.family("pellucam_temperature_celsius", "gauge",
               "Temperatures the microcontroller last reported, by sensor; NaN before the first report.");
    for (size_t i = 0; i < std::size(temperature_sensors); ++i)
        out.sample("pellucam_temperature_celsius", "sensor", temperature_sensors[i], float_value(s.temperature_frame[i]));
    out.single("pellucam_measured_voltage_volts", "gauge",
               "The voltage the microcontroller last reported; NaN before the first report.",
               float_value(s.temperature_frame[voltage_float]));
    out.single("pellucam_last_status_frame_timestamp_seconds", "gauge",
               "When the last status frame came, in seconds since the epoch; 0 before the first.",
               seconds_value(s.last_status_frame_ms));
    return out.text;
}

bool write_file_atomically(const QString &path, const QByteArray &text, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    const auto fail = [&](const char *step) {
        *error = QStringLiteral("%1: %2").arg(QLatin1String(step), qt_error_string(errno));
        ::unlink(temporary.constData());
        return false;
    };
    // Only a file made here and now is written: a leftover, or anything put
    // in its place (a link elsewhere), is removed first and never followed.
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT)
        return fail("unlink");
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("open");
    // node-exporter reads it as another user, whatever the daemon's umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    for (qint64 written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n;
    }
    const int write_errno = errno;
    if (::close(fd) != 0 && ok)
        return fail("close");
    if (!ok) {
        errno = write_errno;
        return fail("write");
    }
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail("rename");
    return true;
}

struct Metrics_Writer::Shared
{
    QString path;
    QString version;
    qint64 start_time_ms = 0;
    std::chrono::milliseconds interval{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool done = false;
};

Metrics_Writer::Metrics_Writer(const QString &path, const QString &version, int interval_ms)
    : shared(std::make_shared<Shared>())
{
    shared->path = path;
    shared->version = version;
    shared->start_time_ms = QDateTime::currentMSecsSinceEpoch();
    shared->interval = std::chrono::milliseconds(interval_ms);
    thread = std::thread([state = shared] {
        QString last_error;
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            const bool last = state->stopping;
            lock.unlock();
            Metrics_Snapshot snapshot = take_metrics_snapshot(state->version, state->start_time_ms);
            if (last)
                snapshot.pc_link_up = snapshot.uart_open = false;
            QString error;
            if (write_file_atomically(state->path, format_metrics(snapshot), &error))
                last_error.clear();
            else
                log_failure_once(state->path, error, &last_error);
            lock.lock();
            if (last)
                break;
            state->wake.wait_for(lock, state->interval, [&state] { return state->stopping; });
        }
        state->done = true;
        state->wake.notify_all();
    });
}

Metrics_Writer::~Metrics_Writer()
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->stopping = true;
    shared->wake.notify_all();
    if (shared->wake.wait_for(lock, std::chrono::milliseconds(metrics_stop_wait_ms), [this] { return shared->done; })) {
        lock.unlock();
        thread.join();
        return;
    }
    qWarning().noquote() << "metriky pri konci nezapsany do" << metrics_stop_wait_ms << "ms:" << shared->path;
    thread.detach();
}
