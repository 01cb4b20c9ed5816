#ifndef PELLUCAM_PICTURE_H
#define PELLUCAM_PICTURE_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// The picture that comes back as the capture tool's padded raw RGB bytes,
// and the picture files the console writes (a picture, the telemetry plot).

// The size of the picture a payload of this many bytes holds: the full
// resolution of the known camera whose padded picture has that length.
std::optional<QSize> camera_picture_size(qint64 payload_bytes, QString *error);

// The picture inside the capture tool's padded raw RGB bytes.
std::optional<QImage> picture_image(const QByteArray &raw, int width, int height, QString *error);

// The format a picture file's suffix names, if Qt can write it; option is how
// the file was asked for ("-o", "--plot").
std::optional<QByteArray> picture_format(const QString &option, const QString &name, QString *error);

bool write_picture(const QImage &image, const QString &name, const QByteArray &format, QString *error);

#endif
