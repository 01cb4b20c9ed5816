#ifndef PELLUCAM_STOP_SIGNAL_H
#define PELLUCAM_STOP_SIGNAL_H

#include <QObject>

class QSocketNotifier;

// Ctrl-C and SIGTERM as an event of the event loop: the handler only writes
// the signal's number into a pipe that the loop watches. One at a time.
class Stop_Signal : public QObject
{
    Q_OBJECT
public:
    // Catches SIGINT and SIGTERM from now on; without a pipe they keep their
    // default action and end the program at once.
    Stop_Signal();
    ~Stop_Signal() override;
    Stop_Signal(const Stop_Signal &) = delete;
    Stop_Signal &operator=(const Stop_Signal &) = delete;

    // 128 + N after signal N, as a shell reports it; otherwise status.
    int exit_status(int status) const;

signals:
    void received(int signal_number);

private:
    void read_pipe();

    QSocketNotifier *notifier = nullptr;
};

#endif
