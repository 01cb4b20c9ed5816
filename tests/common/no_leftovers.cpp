// Runs a command, the test suite, so that no process it starts may outlive
// it unseen: as a subreaper, every process whose parent ends before it
// becomes ours. When the command has ended, what is still running of it is a
// test's leftover (a tool a killed daemon left, a child never stopped): each
// is named, killed, and the exit status is 1 unless the command failed
// already.
//
//   pellucam-no-leftovers COMMAND [ARGUMENT...]
//
// Exit status: the command's, or 1 for leftovers, or 125 when the command
// cannot be run.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int cannot_run = 125;
constexpr int left_processes = 1;
// Processes that end on their own right after the command (a child being
// reaped, a shell finishing its last line) get this long.
constexpr int grace_ms = 3000;
constexpr int poll_ms = 100;

std::string proc_text(pid_t pid, const char *name)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char &c : text) {
        if (c == '\0')
            c = ' ';
    }
    return text;
}

pid_t parent_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0)
            return pid_t(std::atol(line.c_str() + 5));
    }
    return 0;
}

// Our children (the orphans handed to us) and all they started, still alive.
std::vector<pid_t> leftovers()
{
    std::vector<pid_t> all;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            const pid_t pid = pid_t(std::atol(entry->d_name));
            if (pid > 0)
                all.push_back(pid);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> ours{::getpid()};
    for (size_t found = 0; found != ours.size();) {
        found = ours.size();
        for (pid_t pid : all) {
            const pid_t parent = parent_of(pid);
            bool known = false, under_ours = false;
            for (pid_t own : ours) {
                known = known || own == pid;
                under_ours = under_ours || own == parent;
            }
            const bool zombie = proc_text(pid, "stat").find(") Z") != std::string::npos;
            if (!known && under_ours && !zombie)
                ours.push_back(pid);
        }
    }
    ours.erase(ours.begin());
    return ours;
}

std::string working_directory(pid_t pid)
{
    char target[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? std::string(target) : std::string("?");
}

// What is still running after the grace, the ended ones reaped meanwhile.
std::vector<pid_t> wait_for_the_rest()
{
    std::vector<pid_t> left = leftovers();
    for (int waited = 0; !left.empty() && waited < grace_ms; waited += poll_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        left = leftovers();
    }
    return left;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pellucam-no-leftovers COMMAND [ARGUMENT...]\n");
        return cannot_run;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "pellucam-no-leftovers: cannot become a subreaper: %s\n", std::strerror(errno));
        return cannot_run;
    }
    const pid_t command = ::fork();
    if (command < 0) {
        std::fprintf(stderr, "pellucam-no-leftovers: fork: %s\n", std::strerror(errno));
        return cannot_run;
    }
    if (command == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "pellucam-no-leftovers: run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(cannot_run);
    }
    // The terminal's Ctrl-C reaches the command's group; it ends, then so do we.
    std::signal(SIGINT, SIG_IGN);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command)
            break;
        if (ended < 0 && errno != EINTR)
            return cannot_run;
    }
    const int command_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::vector<pid_t> left = wait_for_the_rest();
    for (pid_t pid : left) {
        std::fprintf(stderr, "pellucam-no-leftovers: left running by the tests: %d %s(in %s)\n", int(pid),
                     proc_text(pid, "cmdline").c_str(), working_directory(pid).c_str());
        ::kill(pid, SIGKILL);
    }
    wait_for_the_rest();
    if (command_status != 0)
        return command_status;
    return left.empty() ? 0 : left_processes;
}
