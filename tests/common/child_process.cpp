#include "child_process.h"

#include "process_usage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

QStringList environment_with(const QStringList &changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &change : changes) {
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            environment.remove(change);
        else
            environment.insert(change.left(equals), change.mid(equals + 1));
    }
    return environment.toStringList();
}

std::vector<char *> pointers(std::vector<QByteArray> &strings)
{
    std::vector<char *> result;
    for (QByteArray &string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

QStringList Child_Process::launcher()
{
    const QString words = QStringLiteral(PELLUCAM_LAUNCHER);
    return words.isEmpty() ? QStringList() : words.split(QLatin1Char('|'));
}

Child_Process::~Child_Process()
{
    kill();
}

bool Child_Process::start(const Options &options)
{
    std::vector<QByteArray> argv;
    if (!options.of_this_machine) {
        for (const QString &word : launcher())
            argv.push_back(word.toLocal8Bit());
    }
    argv.push_back(options.program.toLocal8Bit());
    for (const QString &argument : options.arguments)
        argv.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> envp;
    for (const QString &entry : environment_with(options.environment_changes))
        envp.push_back(entry.toLocal8Bit());
    std::vector<char *> argv_pointers = pointers(argv);
    std::vector<char *> envp_pointers = pointers(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray output = options.output_file.isEmpty() ? QByteArray("/dev/null") : options.output_file.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const QByteArray directory = options.working_directory.toLocal8Bit();
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    const int result = posix_spawnp(&child, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                                    envp_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        child = -1;
    return result == 0;
}

// Waits for the child while the test's own event loop keeps running.
bool Child_Process::wait_for_exit(int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (running()) {
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(10000);
    }
    return exited;
}

void Child_Process::kill()
{
    if (!running())
        return;
    ::kill(child, SIGKILL);
    waitpid(child, &status, 0);
    exited = true;
}

void Child_Process::send_signal(int signal)
{
    if (running())
        ::kill(child, signal);
}

double Child_Process::cpu_seconds() const
{
    return process_cpu_seconds(child);
}

QString file_text(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(file.readAll());
}
