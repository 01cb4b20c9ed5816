#include "4_daemon/watchdog.h"

#include "4_daemon/systemd.h"

#include <QTimer>

Watchdog::Watchdog(const std::vector<QObject *> &watched, int interval_ms, QObject *parent)
    : QObject(parent)
    , watched(watched)
    , answered(std::make_shared<std::vector<std::atomic<quint64>>>(watched.size()))
{
    timer = new QTimer(this);
    timer->setInterval(interval_ms);
    connect(timer, &QTimer::timeout, this, &Watchdog::round);
    timer->start();
    round();
}

void Watchdog::round()
{
    bool all_answered = true;
    for (const std::atomic<quint64> &answer : *answered)
        all_answered = all_answered && answer.load() == asked;
    if (all_answered && asked > 0)
        notify_systemd("WATCHDOG=1");
    if (!all_answered)
        return;
    ++asked;
    for (size_t i = 0; i < watched.size(); ++i) {
        // The answers outlive this object: a thread may answer after it is gone.
        QMetaObject::invokeMethod(watched[i], [answers = answered, i, question = asked] { (*answers)[i] = question; },
                                  Qt::QueuedConnection);
    }
}
