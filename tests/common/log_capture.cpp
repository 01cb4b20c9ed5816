#include "log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex captured_mutex;
QStringList captured;
QtMessageHandler previous_handler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&captured_mutex);
        captured.append(text);
    }
    if (type != QtDebugMsg && previous_handler)
        previous_handler(type, context, text);
}

} // namespace

Log_Capture::Log_Capture()
{
    QMutexLocker lock(&captured_mutex);
    captured.clear();
    previous_handler = qInstallMessageHandler(capture);
}

Log_Capture::~Log_Capture()
{
    qInstallMessageHandler(previous_handler);
}

QStringList Log_Capture::lines() const
{
    QMutexLocker lock(&captured_mutex);
    return captured;
}

bool Log_Capture::contains(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

int Log_Capture::count(const QString &text) const
{
    return lines().filter(text).size();
}
