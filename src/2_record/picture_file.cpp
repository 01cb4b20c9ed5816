/*
 * Opens a picture and takes its size from the open descriptor, so size and contents belong to one
 * file even if the path is replaced meanwhile.
 */
#include "2_record/picture_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Picture_File Picture_File::open(const QString &path, QString *error)
{
    Picture_File file;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // The error text is taken before this close, which may change errno.
        if (fd >= 0)
            ::close(fd);
        return file;
    }
    file.descriptor_ = std::shared_ptr<const int>(new int(fd), [](const int *owned) {
        ::close(*owned);
        delete owned;
    });
    file.bytes = status.st_size;
    file.path = path;
    return file;
}
