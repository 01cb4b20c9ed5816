#include "pseudo_terminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Pseudo_Terminal::Pseudo_Terminal()
{
    pty.open();
}

Pseudo_Terminal::~Pseudo_Terminal()
{
    pty.close();
}

void Pseudo_Terminal::write(const QByteArray &bytes)
{
    qint64 done = 0;
    const QDeadlineTimer deadline(5000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(pty.master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

QByteArray Pseudo_Terminal::read(int count, int timeout_ms)
{
    QByteArray bytes;
    const QDeadlineTimer deadline(timeout_ms);
    while (bytes.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd ready {pty.master, POLLIN, 0};
        if (::poll(&ready, 1, 5) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(pty.master, buffer, size_t(qMin<int>(int(sizeof buffer), count - bytes.size())));
        if (n > 0)
            bytes.append(buffer, int(n));
    }
    return bytes;
}

int Pseudo_Terminal::waiting() const
{
    int pending = 0;
    return ::ioctl(pty.slave, FIONREAD, &pending) == 0 ? pending : -1;
}

bool Pseudo_Terminal::wait_until_waiting(int count, int timeout_ms) const
{
    const QDeadlineTimer deadline(timeout_ms);
    while (waiting() < count && !deadline.hasExpired())
        ::poll(nullptr, 0, 1);
    return waiting() >= count;
}

unsigned int Pseudo_Terminal::speed() const
{
    termios settings {};
    tcgetattr(pty.slave, &settings);
    return cfgetispeed(&settings);
}
