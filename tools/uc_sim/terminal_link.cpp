#include "terminal_link.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool make_terminal_link(const QString &terminal, const QString &path, QString *error)
{
    const QByteArray link = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(link.constData(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            *error = QStringLiteral("cannot make the link %1: something other than a link is there").arg(path);
            return false;
        }
        ::unlink(link.constData());
    }
    if (::symlink(QFile::encodeName(terminal).constData(), link.constData()) == 0)
        return true;
    *error = QStringLiteral("cannot make the link %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}
