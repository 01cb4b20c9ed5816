#include "3_uart_link/uart_opening.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPort>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

qint64 waiting(int descriptor, unsigned long request)
{
    int bytes = 0;
    return ::ioctl(descriptor, request, &bytes) == 0 ? bytes : 0;
}

// True when nothing comes within quiet_line_ms (or the line is gone, which
// the port reports itself).
bool stays_quiet(int descriptor, int within_ms)
{
    pollfd line{descriptor, POLLIN, 0};
    const int ready = ::poll(&line, 1, within_ms);
    return ready == 0 || (ready > 0 && !(line.revents & POLLIN));
}

} // namespace

QString device_behind(const QString &path)
{
    const QString device = QFileInfo(path).canonicalFilePath();
    return device.isEmpty() ? path : device;
}

Dropped_At_Opening drop_what_came_before(int descriptor)
{
    Dropped_At_Opening dropped;
    dropped.received = waiting(descriptor, TIOCINQ);
    dropped.queued = waiting(descriptor, TIOCOUTQ);
    ::tcflush(descriptor, TCIOFLUSH);
    const QDeadlineTimer limit(max_quieting_ms);
    while (!limit.hasExpired()) {
        if (stays_quiet(descriptor, int(qMin<qint64>(quiet_line_ms, qMax<qint64>(1, limit.remainingTime()))))) {
            dropped.quiet = true;
            break;
        }
        dropped.received += waiting(descriptor, TIOCINQ);
        ::tcflush(descriptor, TCIFLUSH);
    }
    return dropped;
}

void close_leaving_raw(QSerialPort *port)
{
    if (!port->isOpen())
        return;
    termios raw{};
    const int line = ::fcntl(int(port->handle()), F_DUPFD_CLOEXEC, 0);
    const bool configured = line >= 0 && ::tcgetattr(line, &raw) == 0;
    port->close();
    if (configured)
        ::tcsetattr(line, TCSANOW, &raw);
    if (line >= 0)
        ::close(line);
}
