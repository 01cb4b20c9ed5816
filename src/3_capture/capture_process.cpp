#include "3_capture/capture_process.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// What the tool's process needs, made before the fork: after it, in a
// process of several threads, the child may only make system calls.
struct Child_Setup
{
    pid_t daemon = 0;
    int null_input = -1;
    int descriptor_limit = 0;
    struct sigaction default_action {};
    sigset_t no_signals {};
};

Child_Setup child_setup()
{
    Child_Setup setup;
    setup.daemon = ::getpid();
    setup.null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit limit {};
    setup.descriptor_limit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? int(qMin<rlim_t>(limit.rlim_cur, 1 << 20))
                                 : 1 << 20;
    setup.default_action.sa_handler = SIG_DFL;
    sigemptyset(&setup.no_signals);
    return setup;
}

void close_descriptors_from(int first, int limit)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0)
        return;
#endif
    for (int fd = first; fd < limit; ++fd)
        ::close(fd);
}

// In the forked child: its own group; every signal at its default and none
// blocked, as a shell would start it (the daemon's own handling of them,
// SIGPIPE ignored, SIGTERM and SIGHUP caught, is not the tool's); killed
// when the daemon goes, however it goes, so that a hung tool never outlives
// it holding the camera; nothing of the daemon's open but its output, and
// no input.
[[noreturn]] void become_the_tool(const Child_Setup &setup, char *const argv[])
{
    ::setpgid(0, 0);
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &setup.default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &setup.no_signals, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.daemon)
        ::_exit(127);
    if (::dup2(setup.null_input, STDIN_FILENO) < 0)
        ::_exit(127);
    close_descriptors_from(STDERR_FILENO + 1, setup.descriptor_limit);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

} // namespace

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
    // The shell gives its place to the tool, which so keeps the death signal
    // set below: a shell that forked the tool would die without it.
    QByteArray command = "exec " + command_line;
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char *argv[] = {shell, dash_c, command.data(), nullptr};
    timed_out = false;
    run_time.start();
    const Child_Setup setup = child_setup();
    // Signals wait in the child until its handlers are the defaults: one that
    // came before would run the daemon's own handler there.
    sigset_t all_signals, mask;
    sigfillset(&all_signals);
    pthread_sigmask(SIG_SETMASK, &all_signals, &mask);
    child = setup.null_input < 0 ? -1 : ::fork();
    if (child == 0)
        become_the_tool(setup, argv);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    const int start_error = child < 0 ? errno : 0;
    if (setup.null_input >= 0)
        ::close(setup.null_input);
    if (child < 0) {
        Capture_Outcome outcome;
        outcome.start_error = start_error;
        QMetaObject::invokeMethod(this, [this, outcome] { emit finished(outcome); }, Qt::QueuedConnection);
        return;
    }
    // Set here too, so that the group is the tool's before anything can end it.
    ::setpgid(child, child);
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
