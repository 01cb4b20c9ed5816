/*
 * Turns the daemon's counters and last temperature frame into Prometheus text and keeps a file of
 * it fresh from a background thread. Each round takes a snapshot, formats it and replaces the
 * file, then sleeps until the interval ends or a stop is asked for. The thread and the
 * Metrics_Writer share one state under a mutex, which is let go during the disk work. At
 * destruction the thread gets a bounded time for one last round and is otherwise left to itself.
 */
#include "4_daemon/metrics.h"

#include "1_ground/clock.h"
#include "1_ground/counters.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temperature frame's last float is the voltage, a gauge of its own;
// the others are the temperatures, by sensor.
constexpr int voltage_field = temperature_frame_field_count - 1;
// A frame whose order changes stops the build here, rather than sending a temperature out as the
// voltage.
static_assert(temperature_frame_fields[voltage_field].field == &Message::measured_voltage,
              "the temperature frame's last float is the voltage");

// As the format spells them: NaN, +Inf, -Inf, else the fewest digits that
// read back as the same float (never the locale's decimal comma).
QByteArray float_value(float value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    QByteArray text;
    // Nine digits, the loop's end, bring any float back. 0.1f stops at six as "0.1"; 1234567 reads
    // back as 1234570 with six digits, so it goes out with seven.
    for (int digits = 6; digits <= std::numeric_limits<float>::max_digits10; ++digits) {
        text = QByteArray::number(double(value), 'g', digits);
        if (text.toFloat() == value)
            break;
    }
    return text;
}

QByteArray seconds_value(qint64 ms)
{
    // Fixed notation keeps the milliseconds and avoids an exponent: 1700000000123 becomes
    // "1700000000.123".
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

// A quote needs escaping only within a label value, which it would end; HELP text takes it as it
// is. The backslash is escaped since it starts the escapes themselves.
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

// Collects the text in the order of the calls: family() has to come before its samples, and a
// family's samples have to follow one another.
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

    QByteArray text;
};

} // namespace

Metrics_Snapshot take_metrics_snapshot(const QString &version, qint64 started_monotonic_ms)
{
    // One reading of the clocks serves every conversion, so that the moments in a snapshot keep
    // their distances from one another.
    const Clock_Reading clocks = Clock_Reading::now();
    Metrics_Snapshot s;
    s.version = version;
    s.start_time_ms = clocks.wall_ms_of(started_monotonic_ms);
    for (const Counter_Entry &entry : counter_table) {
        const qint64 value = reading(entry.counter);
        // A moment still at 0 stays 0; converted, it would look like a real time.
        s[entry.counter] = entry.moment && value != 0 ? clocks.wall_ms_of(value) : value;
    }
    s.temperature_frame = last_temperature_frame();
    return s;
}

// The counters in the table's order, each family whole where its first
// member stands, then the last reported temperatures and voltage.
QByteArray format_metrics(const Metrics_Snapshot &s)
{
    Exposition out;
    out.family("pellucam_info", "gauge", "The daemon's version, as its label; always 1.");
    out.sample("pellucam_info", "version", s.version.toUtf8(), "1");
    out.single("pellucam_start_time_seconds", "gauge", "When the daemon started, in seconds since the epoch.",
               seconds_value(s.start_time_ms));
    // Names of the families already put out. A family's members may stand apart in the table, so
    // the first one met writes them all and the later ones are skipped.
    std::vector<const char *> written;
    for (const Counter_Entry &entry : counter_table) {
        const Metric &metric = entry.metric;
        // Compares the characters, since equal names need not share one address.
        const auto same_family = [&metric](const char *name) { return std::strcmp(name, metric.name) == 0; };
        if (std::any_of(written.begin(), written.end(), same_family))
            continue;
        written.push_back(metric.name);
        out.family(metric.name, metric.type, metric.help);
        for (const Counter_Entry &member : counter_table) {
            if (!same_family(member.metric.name))
                continue;
            const qint64 value = s[member.counter];
            const QByteArray text = member.moment ? seconds_value(value) : QByteArray::number(value);
            // Without a label the samples of a family could not be told apart, so a metric without
            // one should have a single entry in the table.
            if (metric.label)
                out.sample(metric.name, metric.label, member.label_value, text);
            else
                out.sample(metric.name, text);
        }
    }
    out.family("pellucam_temperature_celsius", "gauge",
               "Temperatures the microcontroller last reported, by sensor; NaN before the first report.");
    for (int i = 0; i < voltage_field; ++i)
        out.sample("pellucam_temperature_celsius", "sensor", temperature_frame_fields[size_t(i)].name,
                   float_value(s.temperature_frame[size_t(i)]));
    out.single("pellucam_measured_voltage_volts", "gauge",
               "The voltage the microcontroller last reported; NaN before the first report.",
               float_value(s.temperature_frame[voltage_field]));
    return out.text;
}

// Fills failure only when it returns false, so the pointer must be valid. The temporary name is
// fixed by the target: two writers of one target at a time would disturb each other.
bool write_file_atomically(const QByteArray &target, const QByteArray &text, Write_Failure *failure)
{
    const QByteArray temporary = target + ".tmp";
    const auto fail = [&](const char *step) {
        failure->step = step;
        // Taken before the unlink, which may change errno.
        failure->error = errno;
        ::unlink(temporary.constData());
        return false;
    };
    // Only a file made here and now is written: a leftover, or anything put
    // in its place (a link elsewhere), is removed first and never followed.
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT)
        return fail("unlink");
    // O_EXCL fails the open if something has taken the name since the unlink.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("open");
    // node-exporter reads it as another user, whatever the daemon's umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    // A write may take only part: of 10000 bytes with 4096 taken, the next starts at 4096 and asks
    // for 5904.
    for (qint64 written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        // Interrupted before anything was written: the same piece is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n;
    }
    // Kept across close(), which may set errno itself.
    const int write_errno = errno;
    // The descriptor is closed on failure too, but an error of close() counts only when the
    // writing went well; otherwise the earlier error is the one reported.
    if (::close(fd) != 0 && ok)
        return fail("close");
    if (!ok) {
        errno = write_errno;
        return fail("write");
    }
    // Reached only with the whole text written and closed; until here the old file stands
    // untouched.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail("rename");
    return true;
}

QString describe(const Write_Failure &failure)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(failure.step), qt_error_string(failure.error));
}

// The mutex guards the three flags. The other fields are set before the thread starts and do not
// change after, so they may be read without it.
struct Metrics_Writer::Shared
{
    QString path;
    QByteArray target;
    QString version;
    qint64 started_monotonic_ms = 0;
    std::chrono::milliseconds interval{0};
    std::mutex mutex;
    // Serves both ways: the destructor ends the thread's sleep with it, and the thread reports
    // done.
    std::condition_variable wake;
    bool stopping = false;
    bool done = false;
    // Left behind at stop, stuck on the disk: it touches nothing of the
    // daemon's again, since the process may be ending around it.
    bool abandoned = false;
};

namespace {

// A failure is said once per reason, and the recovery once.
struct Write_Log
{
    bool failing = false;
    // Compared only while failing is true.
    Write_Failure last;

    void written(const Metrics_Writer::Shared &state);
    void failed(const Metrics_Writer::Shared &state, const Write_Failure &failure);
};

} // namespace

Metrics_Writer::Metrics_Writer(const QString &path, const QString &version, int interval_ms)
    : shared(std::make_shared<Shared>())
{
    shared->path = path;
    shared->target = QFile::encodeName(path);
    shared->version = version;
    shared->started_monotonic_ms = monotonic_ms();
    shared->interval = std::chrono::milliseconds(interval_ms);
    // The thread holds its own reference to the state, which therefore outlives the Metrics_Writer
    // if the thread is detached.
    thread = std::thread([state = shared] { write_until_stopped(*state); });
}

// Everything but the writing itself (plain system calls, which a disk may
// hold up) is done under the lock, so that nothing runs once the writer has
// been left behind.
void Metrics_Writer::write_until_stopped(Shared &state)
{
    Write_Log log;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        // Read once, before the snapshot: a stop that comes during the writing does not make this
        // round the last, and another follows with the links shown down.
        const bool last = state.stopping;
        Metrics_Snapshot snapshot = take_metrics_snapshot(state.version, state.started_monotonic_ms);
        if (last)
            snapshot[Counter::pc_link_up] = snapshot[Counter::uart_open] = 0;
        const QByteArray text = format_metrics(snapshot);
        // Without this a stuck disk would keep the destructor waiting for the mutex, beyond its
        // time limit.
        lock.unlock();
        Write_Failure failure;
        const bool written = write_file_atomically(state.target, text, &failure);
        lock.lock();
        // Checked first after the disk work, before anything is logged.
        if (state.abandoned)
            return;
        if (written)
            log.written(state);
        else
            log.failed(state, failure);
        if (last)
            break;
        // The condition is tested before sleeping, so a stop set during the writing is acted on at
        // once, and a spurious wake-up causes no early round. The interval counts from the end of
        // a round.
        state.wake.wait_for(lock, state.interval, [&state] { return state.stopping; });
    }
    state.done = true;
    state.wake.notify_all();
}

void Write_Log::written(const Metrics_Writer::Shared &state)
{
    if (failing)
        qInfo().noquote() << "metriky opet zapsany:" << state.path;
    failing = false;
}

void Write_Log::failed(const Metrics_Writer::Shared &state, const Write_Failure &failure)
{
    // A disk that stays full gives one line, not one every round; another step or error gives a
    // new line.
    if (!failing || failure.step != last.step || failure.error != last.error)
        qWarning().noquote() << "metriky nelze zapsat" << state.path + QLatin1Char(':') << describe(failure);
    failing = true;
    last = failure;
}

Metrics_Writer::~Metrics_Writer()
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->stopping = true;
    shared->wake.notify_all();
    // Waiting releases the mutex, which the thread needs to finish. The limit covers a writing
    // already under way as well as the last one.
    if (shared->wake.wait_for(lock, std::chrono::milliseconds(metrics_stop_wait_ms), [this] { return shared->done; })) {
        lock.unlock();
        thread.join();
        return;
    }
    // Set while the mutex is still held, so the thread sees it as soon as its disk call returns
    // and it has the lock.
    shared->abandoned = true;
    lock.unlock();
    qWarning().noquote() << "metriky pri konci nezapsany do" << metrics_stop_wait_ms << "ms:" << shared->path;
    // Destroying a std::thread that is neither joined nor detached would terminate the process.
    thread.detach();
}
