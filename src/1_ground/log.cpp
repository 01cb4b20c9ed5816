/*
 * Takes over Qt's message output and writes it to standard error. Each message reaches
 * handle_line(), which passes debug and fatal lines straight on and asks the shared limiter about
 * the others. Summaries the limiter returns are written from here too, whether they come with a
 * new line, from the periodic check or at the stop.
 */
#include "1_ground/log.h"

#include "1_ground/clock.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// JOURNAL_STREAM holds "device:inode", say "9:4711". Comparing both with the stream actually open
// matters because the variable is inherited: a process whose standard error was redirected to a
// file still sees it, and must not write prefixes there.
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

// Set before the handler is installed and only read afterwards.
bool prefix_priorities = false;

Log_Limiter &limiter()
{
    static Log_Limiter shared;
    return shared;
}

void write_line(const char *level, const QString &formatted)
{
    // The line is put together first and handed over in one fwrite, so that lines from different
    // threads do not mix.
    const QByteArray line = (prefix_priorities ? QByteArray(level) : QByteArray()) + formatted.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool is_notice(QtMsgType type, const QMessageLogContext &context)
{
    return type == QtInfoMsg && context.category && std::strcmp(context.category, notice_log().categoryName()) == 0;
}

void handle_line(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt ends the program after a fatal message, so that line must never be held back.
    if (type == QtDebugMsg || type == QtFatalMsg) {
        write_line(priority(type), qFormatLogMessage(type, context, message));
        return;
    }
    // The limiter has released its lock by the time anything is written. Its summaries go out even
    // when this line itself is left out.
    const Log_Limiter::Verdict verdict = limiter().admit(type, message, monotonic_ms());
    for (const Log_Limiter::Summary &summary : verdict.summaries)
        write_line(priority(summary.type), summary.line);
    if (!verdict.write)
        return;
    // A notice is an info line at syslog's level between info and warning;
    // its category is not written out.
    if (is_notice(type, context))
        write_line("<5>", message);
    else
        write_line(priority(type), qFormatLogMessage(type, context, message));
}

} // namespace

Q_LOGGING_CATEGORY(notice_log, "pellucam.notice")

void install_log_handler()
{
    prefix_priorities = standard_error_is_the_journal();
    qInstallMessageHandler(handle_line);
}

void write_ended_log_summaries()
{
    for (const Log_Limiter::Summary &summary : limiter().ended(monotonic_ms()))
        write_line(priority(summary.type), summary.line);
}

void write_pending_log_summaries()
{
    for (const Log_Limiter::Summary &summary : limiter().pending())
        write_line(priority(summary.type), summary.line);
}
