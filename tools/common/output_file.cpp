#include "output_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString cannot_write(const QString &name, const QString &reason)
{
    return QStringLiteral("cannot write %1: %2").arg(name, reason);
}

// A file that is not there yet is where its folder is, if that is there.
QString canonical_file_path(const QString &name)
{
    const QFileInfo file(name);
    if (file.exists())
        return file.canonicalFilePath();
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : folder + QLatin1Char('/') + file.fileName();
}

} // namespace

bool can_write(const QString &name, QString *error)
{
    const QFileInfo file(name);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    const char *reason = nullptr;
    if (file.isDir())
        reason = "it is a folder";
    else if (file.exists() && ::access(QFile::encodeName(file.absoluteFilePath()).constData(), W_OK) != 0)
        reason = std::strerror(errno);
    else if (!file.exists() && ::access(folder.constData(), W_OK | X_OK) != 0)
        reason = std::strerror(errno);
    if (!reason)
        return true;
    *error = cannot_write(name, QString::fromLocal8Bit(reason));
    return false;
}

bool write_file(const QString &name, const QByteArray &bytes, QString *error)
{
    QFile file(name);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size())
        return true;
    *error = cannot_write(name, file.errorString());
    return false;
}

bool same_file(const QString &first, const QString &second)
{
    return canonical_file_path(first) == canonical_file_path(second);
}
