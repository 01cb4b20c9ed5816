#include "log.h"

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

void write_with_priority(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = priority(type) + qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void prefix_priorities_for_the_journal()
{
    if (standard_error_is_the_journal())
        qInstallMessageHandler(write_with_priority);
}
