#ifndef PELLUCAM_CAPTURE_H
#define PELLUCAM_CAPTURE_H

#include "console_command.h"

#include <QSize>

#include <optional>

// Takes one picture with the camera settings of the options and writes it:
// as a picture (-o, or a new name), as the raw bytes (--raw), or both.
class Capture : public Console_Command
{
    Q_OBJECT
public:
    Capture();
    int prepare(const QCommandLineParser &parser, const Console_Options &options) override;

private:
    void device_connected() override;
    void take(const Message &record);
    void show_progress(qint64 received, qint64 total) const;
    void write_picture_files(const QByteArray &raw);

    Message request;
    // Invalid when the picture's length is to tell its size.
    QSize size;
    QString picture_name;
    QByteArray picture_format;
    QString raw_name;
    bool verbose = false;
    bool timeout_given = false;
    qint64 picture_wait = 0;
    Long_Timer picture_due;
};

#endif
