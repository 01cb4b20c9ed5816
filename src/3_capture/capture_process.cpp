#include "3_capture/capture_process.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool Capture_Outcome::succeeded() const
{
    return started && !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

Capture_Process::Capture_Process(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Capture_Outcome>();
    time_limit = new QTimer(this);
    time_limit->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a long exposure would be cut
    // before its limit.
    time_limit->setTimerType(Qt::PreciseTimer);
    grace = new QTimer(this);
    grace->setSingleShot(true);
    grace->setInterval(capture_grace_ms);
    connect(time_limit, &QTimer::timeout, this, &Capture_Process::time_limit_reached);
    connect(grace, &QTimer::timeout, this, &Capture_Process::kill_after_grace);
}

Capture_Process::~Capture_Process()
{
    stop();
}

void Capture_Process::start(const QByteArray &command_line, int time_limit_ms)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own group, every signal at its default and none blocked, as a
    // shell would start it: the daemon's own handling of them (SIGPIPE
    // ignored, SIGTERM and SIGHUP caught, among others) is not the tool's.
    sigset_t defaults, none;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    QByteArray command = command_line;
    char *argv[] = {shell, dash_c, command.data(), nullptr};
    timed_out = false;
    run_time.start();
    const int result = posix_spawn(&child, shell, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        child = -1;
        Capture_Outcome outcome;
        outcome.start_error = result;
        QMetaObject::invokeMethod(this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
        return;
    }
    // Waits without reaping, so that the group can still be ended whole.
    const pid_t pid = child;
    waiter = std::thread([this, pid] {
        siginfo_t info {};
        while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        QMetaObject::invokeMethod(this, [this] { child_ended(); }, Qt::QueuedConnection);
    });
    time_limit->start(time_limit_ms);
}

void Capture_Process::time_limit_reached()
{
    timed_out = true;
    ::kill(-child, SIGTERM);
    grace->start();
}

void Capture_Process::kill_after_grace()
{
    ::kill(-child, SIGKILL);
}

void Capture_Process::child_ended()
{
    if (!running())
        return;
    reap(false);
}

void Capture_Process::reap(bool keep_quiet)
{
    time_limit->stop();
    grace->stop();
    // Whatever the tool left running in its group goes with it.
    ::kill(-child, SIGKILL);
    if (waiter.joinable())
        waiter.join();
    Capture_Outcome outcome;
    outcome.started = true;
    outcome.timed_out = timed_out;
    while (waitpid(child, &outcome.wait_status, 0) < 0 && errno == EINTR) {
    }
    outcome.elapsed_ms = run_time.elapsed();
    child = -1;
    if (!keep_quiet)
        emit finished(outcome);
}

void Capture_Process::stop()
{
    if (!running())
        return;
    ::kill(-child, SIGTERM);
    const QDeadlineTimer deadline(capture_grace_ms);
    siginfo_t info {};
    while (!deadline.hasExpired()) {
        info.si_pid = 0;
        if (waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == child)
            break;
        usleep(10000);
    }
    reap(true);
}
