#ifndef PELLUCAM_PICTURE_FILE_H
#define PELLUCAM_PICTURE_FILE_H

#include <QMetaType>
#include <QString>

#include <memory>

// A picture left in its file and handed on as its open descriptor, so that
// its bytes go from the page cache to the socket and never through the
// daemon's memory. A file unlinked by the next capture stays readable through
// it. Copies share the descriptor; the last one closes it.
class Picture_File
{
public:
    Picture_File() = default;
    // Opens the file for reading, or says why it cannot be read.
    static Picture_File open(const QString &path, QString *error);

    bool is_open() const { return descriptor_ != nullptr; }
    int descriptor() const { return is_open() ? *descriptor_ : -1; }
    qint64 size() const { return bytes; }
    // The path it was opened by, for the log.
    const QString &name() const { return path; }

private:
    std::shared_ptr<const int> descriptor_;
    qint64 bytes = 0;
    QString path;
};

Q_DECLARE_METATYPE(Picture_File)

#endif
