#ifndef PELLUCAM_CAPTURE_PROCESS_H
#define PELLUCAM_CAPTURE_PROCESS_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <sys/types.h>
#include <thread>

class QTimer;

// A tool ended at its time limit or at stop gets this long to go on its own
// before it is killed.
constexpr int capture_grace_ms = 1000;

// How a run of the capture tool ended.
struct Capture_Outcome
{
    bool started = false;
    int start_error = 0;     // errno when it could not be started
    int wait_status = 0;     // as waitpid gives it
    bool timed_out = false;
    qint64 elapsed_ms = 0;

    bool succeeded() const;
};

// The capture tool's command line run through the system shell, as system()
// runs it, but waited for without holding the caller's thread: in a process
// group of its own, so that it can be ended whole, with nothing left behind,
// at its time limit or when the daemon stops; and killed by the system when
// the daemon is (SIGKILL, a crash), which can end nothing itself.
class Capture_Process : public QObject
{
    Q_OBJECT
public:
    explicit Capture_Process(QObject *parent = nullptr);
    ~Capture_Process() override;

    bool running() const { return child > 0; }
    // Emits finished() once, from the event loop, even when it cannot start.
    void start(const QByteArray &command_line, int time_limit_ms);
    // Ends a running tool and its group, waiting at most the grace time and
    // the kill; finished() is not emitted for it.
    void stop();

signals:
    void finished(Capture_Outcome outcome);

private:
    void time_limit_reached();
    void kill_after_grace();
    void child_ended();
    void reap(bool keep_quiet);

    pid_t child = -1;
    std::thread waiter;
    QTimer *time_limit = nullptr;
    QTimer *grace = nullptr;
    QElapsedTimer run_time;
    bool timed_out = false;
};

Q_DECLARE_METATYPE(Capture_Outcome)

#endif
