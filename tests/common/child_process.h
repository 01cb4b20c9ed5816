#ifndef PELLUCAM_TEST_CHILD_PROCESS_H
#define PELLUCAM_TEST_CHILD_PROCESS_H

#include <QString>
#include <QStringList>

#include <sys/types.h>

// One of the project's programs as a child process, stopped by its pid when
// the test is done with it. When the build is for another architecture it
// runs through that architecture's emulator. It is spawned without QProcess,
// whose way of forking the emulator does not support.
class Child_Process
{
public:
    struct Options
    {
        QString program;
        QStringList arguments;
        QStringList environment_changes; // NAME=VALUE to set, NAME alone to remove
        QString working_directory;
        QString output_file; // standard output and standard error go here
        bool of_this_machine = false; // a program of the machine, run without the emulator
    };

    // What runs the project's programs here: empty, or the emulator's command words.
    static QStringList launcher();

    Child_Process() = default;
    ~Child_Process();
    Child_Process(const Child_Process &) = delete;
    Child_Process &operator=(const Child_Process &) = delete;

    bool start(const Options &options);
    bool wait_for_exit(int timeout_ms);
    void kill();
    void send_signal(int signal);
    pid_t pid() const { return child; }

    bool running() const { return child > 0 && !exited; }
    bool exited_normally() const { return exited && WIFEXITED(status); }
    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

    // User and system time the process has used, from the kernel's account.
    double cpu_seconds() const;

private:
    pid_t child = -1;
    bool exited = false;
    int status = 0;
};

// Everything in a text file, for reading a child's output.
QString file_text(const QString &path);

#endif
