#include "1_ground/log.h"

#include "1_ground/clock.h"

#include <QByteArray>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool standard_error_is_the_journal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    struct stat error {};
    if (colon < 0 || fstat(STDERR_FILENO, &error) != 0)
        return false;
    bool device_ok = false, inode_ok = false;
    const qulonglong device = stream.left(colon).toULongLong(&device_ok);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inode_ok);
    return device_ok && inode_ok && device == qulonglong(error.st_dev) && inode == qulonglong(error.st_ino);
}

const char *priority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "<7>";
    case QtInfoMsg:
        return "<6>";
    case QtWarningMsg:
        return "<4>";
    case QtCriticalMsg:
        return "<3>";
    case QtFatalMsg:
        return "<2>";
    }
    return "<6>";
}

bool prefix_priorities = false;

Log_Limiter &limiter()
{
    static Log_Limiter shared;
    return shared;
}

void write_line(QtMsgType type, const QString &formatted)
{
    const QByteArray line = (prefix_priorities ? QByteArray(priority(type)) : QByteArray())
                            + formatted.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void handle_line(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || type == QtFatalMsg) {
        write_line(type, qFormatLogMessage(type, context, message));
        return;
    }
    const Log_Limiter::Verdict verdict = limiter().admit(type, message, monotonic_ms());
    for (const Log_Limiter::Summary &summary : verdict.summaries)
        write_line(summary.type, summary.line);
    if (verdict.write)
        write_line(type, qFormatLogMessage(type, context, message));
}

} // namespace

void install_log_handler()
{
    prefix_priorities = standard_error_is_the_journal();
    qInstallMessageHandler(handle_line);
}

void write_ended_log_summaries()
{
    for (const Log_Limiter::Summary &summary : limiter().ended(monotonic_ms()))
        write_line(summary.type, summary.line);
}

void write_pending_log_summaries()
{
    for (const Log_Limiter::Summary &summary : limiter().pending())
        write_line(summary.type, summary.line);
}
