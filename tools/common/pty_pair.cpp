#include "pty_pair.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Qt's serial port locks a device with a file named for it (LCK..pts_N) in
// the first of these directories that it can write. A terminal just made is
// open to no one, so a lock by its name is left from an earlier terminal of
// the same number; its holder may even look alive (a process not reaped yet,
// or its number reused), and Qt would then keep the device closed for 30 s.
void remove_stale_serial_locks(const QString &device_path)
{
    QString name = device_path;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char *directory : {"/var/lock", "/run/lock", "/tmp"})
        QFile::remove(QString::fromLatin1(directory) + QStringLiteral("/LCK..") + name);
}

} // namespace

bool Pty_Pair::open()
{
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        master = slave = -1;
        return false;
    }
    termios raw {};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    slave_path = QString::fromLocal8Bit(name);
    remove_stale_serial_locks(slave_path);
    return true;
}

void Pty_Pair::close()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
    master = slave = -1;
}
