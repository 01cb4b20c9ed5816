#include "pseudo_terminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

Pseudo_Terminal::Pseudo_Terminal()
{
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        master = slave = -1;
        return;
    }
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
}

Pseudo_Terminal::~Pseudo_Terminal()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

void Pseudo_Terminal::write(const QByteArray &bytes)
{
    qint64 done = 0;
    const QDeadlineTimer deadline(5000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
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
        pollfd ready {master, POLLIN, 0};
        if (::poll(&ready, 1, 5) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, size_t(qMin<int>(int(sizeof buffer), count - bytes.size())));
        if (n > 0)
            bytes.append(buffer, int(n));
    }
    return bytes;
}

bool Pseudo_Terminal::drained() const
{
    int pending = 0;
    return ::ioctl(slave, FIONREAD, &pending) == 0 && pending == 0;
}

unsigned int Pseudo_Terminal::speed() const
{
    termios settings {};
    tcgetattr(slave, &settings);
    return cfgetispeed(&settings);
}
