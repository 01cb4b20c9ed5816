#include "4_daemon/systemd.h"

#include <QByteArray>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool notify_systemd(const char *message)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // An abstract socket's name starts with a zero byte where systemd writes '@'.
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const bool sent = ::sendto(fd, message, std::strlen(message), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(&address), length) >= 0;
    ::close(fd);
    return sent;
}

int watchdog_ping_interval_ms()
{
    bool ok = false;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0 || qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return 0;
    return int(qMax<qint64>(1, usec / 1000 / 3));
}
