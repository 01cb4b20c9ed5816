#include "private_loopback.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString system_error(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool write_file(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

bool enter_private_loopback(QString *error)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const bool as_root = uid == 0;
    if (::unshare(CLONE_NEWNET | (as_root ? 0 : CLONE_NEWUSER)) != 0) {
        *error = system_error("unshare");
        return false;
    }
    // The user is itself in its namespace, with the rights over its network.
    if (!as_root
        && (!write_file("/proc/self/setgroups", "deny")
            || !write_file("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
            || !write_file("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1"))) {
        *error = system_error("map the user");
        return false;
    }
    return set_loopback_up(true, error);
}

bool set_loopback_up(bool up, QString *error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = short(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!done)
        *error = system_error(up ? "bring lo up" : "take lo down");
    if (fd >= 0)
        ::close(fd);
    return done;
}
