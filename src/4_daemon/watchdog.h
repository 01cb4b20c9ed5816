#ifndef PELLUCAM_WATCHDOG_H
#define PELLUCAM_WATCHDOG_H

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class QTimer;

// Pings systemd's watchdog only while every watched thread answers: each
// round asks each thread, through a queued call to an object that lives there,
// and the next round pings only if all have answered. A thread that deadlocks
// or spins in a loop answers no more, the pings stop, and systemd restarts the
// daemon. The rounds run on this object's own thread, which is watched so too.
class Watchdog : public QObject
{
    Q_OBJECT
public:
    Watchdog(const std::vector<QObject *> &watched, int interval_ms, QObject *parent = nullptr);

private:
    void round();

    std::vector<QObject *> watched;
    std::shared_ptr<std::vector<std::atomic<quint64>>> answered;
    quint64 asked = 0;
    QTimer *timer = nullptr;
};

#endif
