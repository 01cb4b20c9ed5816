/*
 * Sets XDG_RUNTIME_DIR when it is unset or empty, but only to a folder that passes the ownership
 * and mode check.
 */
#include "1_ground/runtime_folder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray user_name()
{
    if (const passwd *user = ::getpwuid(::geteuid()))
        return QByteArray(user->pw_name);
    return QByteArray::number(uint(::geteuid()));
}

// lstat does not follow a symbolic link, so a link fails the directory test.
bool private_to_the_user(const QByteArray &path)
{
    struct stat folder {};
    return ::lstat(path.constData(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid()
           && (folder.st_mode & 0777) == 0700;
}

} // namespace

void give_the_toolkit_a_runtime_folder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QByteArray path = QFile::encodeName(QDir::tempPath()) + "/runtime-" + user_name();
    ::mkdir(path.constData(), 0700);
    // The check decides, not mkdir's result: mkdir also fails when the folder already exists.
    if (private_to_the_user(path))
        qputenv("XDG_RUNTIME_DIR", path);
}
