#ifndef PELLUCAM_LONG_TIMER_H
#define PELLUCAM_LONG_TIMER_H

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

// A single-shot timer for a wait the tools say in seconds: it never fires
// early (a coarse QTimer may, by up to 5 %), and it takes waits of any
// length (a QTimer takes an int of milliseconds, under 25 days), waiting for
// the rest in parts until the deadline has passed.
class Long_Timer : public QObject
{
    Q_OBJECT
public:
    explicit Long_Timer(QObject *parent = nullptr);

    void start(qint64 ms);
    void stop() { part.stop(); }
    bool is_active() const { return part.isActive(); }
    // What is left of the wait last started; 0 once it has passed.
    qint64 remaining_ms() const;
    bool has_expired() const { return deadline.hasExpired(); }

signals:
    void timeout();

private:
    void wait_for_the_rest();

    QDeadlineTimer deadline;
    QTimer part;
};

#endif
