#include "process_usage.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

// A field of /proc/PID/status, such as "VmRSS:", as the number in front of its unit.
qint64 status_field(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

double process_cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold blanks; the fields after it do not.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 process_resident_bytes(qint64 pid)
{
    const qint64 kilobytes = status_field(pid, "VmRSS:");
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

qint64 process_peak_resident_bytes(qint64 pid)
{
    const qint64 kilobytes = status_field(pid, "VmHWM:");
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

int process_thread_count(qint64 pid)
{
    return int(status_field(pid, "Threads:"));
}

int process_open_descriptors(qint64 pid)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!descriptors.exists())
        return -1;
    return int(descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}
