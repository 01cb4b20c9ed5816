/*
 * Turns a payload of padded RGB bytes into an image and writes images to files. When the size is
 * not given, camera_picture_size infers it from the payload's length, and picture_image then
 * checks the length again before it copies a byte. picture_format works from the name alone, so a
 * bad suffix can be refused before there is a picture. Failures give an empty result or false and
 * write the reason through error, which must not be null.
 */
#include "picture.h"

#include "capture_request.h"

#include "3_capture/sensor_modes.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QStringList>

#include <algorithm>

std::optional<QSize> camera_picture_size(qint64 payload_bytes, QString *error)
{
    QStringList known;
    for (const Camera_Model &camera : camera_models) {
        const qint64 bytes = padded_picture_bytes(camera.width, camera.height);
        // The first camera in the table wins if two pad to the same length.
        if (payload_bytes == bytes)
            return QSize(camera.width, camera.height);
        known.append(QStringLiteral("%1 %2x%3: %4").arg(QLatin1String(camera.sensor)).arg(camera.width)
                         .arg(camera.height).arg(bytes));
    }
    *error = QStringLiteral("the picture's %1 bytes fit no known camera's picture (%2); give its --width and "
                            "--height, or keep the bytes with --raw")
                 .arg(payload_bytes).arg(known.join(QStringLiteral(", ")));
    return std::nullopt;
}

std::optional<QImage> picture_image(const QByteArray &raw, int width, int height, QString *error)
{
    if (width <= 0 || height <= 0 || width > capture_limits::max_picture_side
        || height > capture_limits::max_picture_side) {
        *error = QStringLiteral("a picture of %1x%2 pixels is not possible").arg(width).arg(height);
        return std::nullopt;
    }
    const long long expected = padded_picture_bytes(width, height);
    if (raw.size() != expected) {
        *error = QStringLiteral("the picture has %1 bytes, but %2x%3 padded to %4x%5 needs %6")
                     .arg(raw.size()).arg(width).arg(height).arg(padded_width(width))
                     .arg(padded_height(height)).arg(expected);
        return std::nullopt;
    }
    // Source rows are padded to the padded width, and QImage aligns its own rows to 4 bytes, so
    // the picture cannot be copied as one block. At width 5 a row has 15 bytes of pixels but a
    // 16-byte scan line.
    const int stride = 3 * padded_width(width);
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::copy_n(raw.constData() + qint64(y) * stride, 3 * width, reinterpret_cast<char *>(image.scanLine(y)));
    return image;
}

std::optional<QByteArray> picture_format(const QString &option, const QString &name, QString *error)
{
    // Lower case, as Qt lists its formats: "shot.PNG" gives "png".
    const QByteArray suffix = QFileInfo(name).suffix().toLower().toLatin1();
    if (QImageWriter::supportedImageFormats().contains(suffix))
        return suffix;
    QStringList formats;
    for (const QByteArray &format : QImageWriter::supportedImageFormats())
        formats.append(QString::fromLatin1(format));
    *error = QStringLiteral("%1 %2: the suffix must name a picture format: %3")
                 .arg(option, name, formats.join(QStringLiteral(", ")));
    return std::nullopt;
}

bool write_picture(const QImage &image, const QString &name, const QByteArray &format, QString *error)
{
    QImageWriter writer(name, format);
    if (writer.write(image))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(name, writer.errorString());
    return false;
}
