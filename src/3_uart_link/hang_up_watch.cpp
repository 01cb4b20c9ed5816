#include "3_uart_link/hang_up_watch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

Hang_Up_Watch::Hang_Up_Watch(QObject *parent)
    : QObject(parent)
{
}

Hang_Up_Watch::~Hang_Up_Watch()
{
    stop();
}

bool Hang_Up_Watch::watch(int descriptor)
{
    stop();
    line = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (line < 0)
        return false;
    notifier = new QSocketNotifier(line, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Hang_Up_Watch::check);
    return true;
}

void Hang_Up_Watch::stop()
{
    delete notifier;
    notifier = nullptr;
    if (line >= 0)
        ::close(line);
    line = -1;
}

// Woken by every delivery as well: only a hang-up is the watch's; the bytes
// are the port's to read.
void Hang_Up_Watch::check()
{
    pollfd state {line, POLLIN, 0};
    if (::poll(&state, 1, 0) != 1 || !(state.revents & POLLHUP))
        return;
    notifier->setEnabled(false);
    emit hung_up();
}
