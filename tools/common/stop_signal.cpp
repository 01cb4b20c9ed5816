#include "stop_signal.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipe_ends[2] = {-1, -1};
std::atomic<int> caught{0};

void on_signal(int number)
{
    caught = number;
    const char byte = char(number);
    const ssize_t ignored = ::write(pipe_ends[1], &byte, 1);
    (void)ignored;
}

} // namespace

Stop_Signal::Stop_Signal()
{
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipe_ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { read_pipe(); });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

Stop_Signal::~Stop_Signal()
{
    if (!notifier)
        return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete notifier;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    pipe_ends[0] = pipe_ends[1] = -1;
}

int Stop_Signal::exit_status(int status) const
{
    return caught != 0 ? 128 + caught : status;
}

void Stop_Signal::read_pipe()
{
    char bytes[16];
    while (::read(pipe_ends[0], bytes, sizeof bytes) > 0) {
    }
    emit received(caught);
}
