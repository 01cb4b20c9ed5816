#ifndef PELLUCAM_CAPTURE_TOOL_H
#define PELLUCAM_CAPTURE_TOOL_H

// A still-capture tool as the coordinator uses it: for each picture request
// the tool's command line and how long it may run, and after a run that
// succeeded, the picture it wrote, in the legacy tool's layout, so that the
// PC receives the same bytes whichever tool took it.

#include "camera/capture_process.h"
#include "record/message.h"
#include "record/picture_file.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The files the tools leave in the working directory: the picture the PC
// receives, what rpicam-still writes before it is padded into that, and its
// camera listing.
constexpr char picture_file_name[] = "output.rgb";
constexpr char unpadded_picture_file_name[] = "output-unpadded.rgb";
constexpr char camera_listing_file_name[] = "camera-list.txt";

// Far above the largest sensor mode's picture (37.1 MB): a larger file is a
// broken tool, and is not read.
constexpr qint64 max_picture_bytes = 64 * 1024 * 1024;

// The tool gets this long beyond three times the shutter time (a long
// exposure takes a few frames), and never more than the cap.
constexpr int default_capture_allowance_ms = 10000;
constexpr int max_capture_time_limit_ms = 10 * 60 * 1000;

int capture_time_limit_ms(const Message &request, int allowance_ms);

// One run of a tool for one request.
struct Capture_Run
{
    QByteArray command_line;
    int time_limit_ms = 0;
};

class Capture_Tool : public QObject
{
    Q_OBJECT
public:
    Capture_Tool(const QString &program, int allowance_ms, QObject *parent = nullptr);

    const QString &name() const { return program; }

    // True when a request can be served now. Otherwise what the tool needs
    // first (learning the camera) has been started, and ready() follows.
    virtual bool make_ready() { return true; }
    // The run for the request, or nothing, logged, when no picture can be
    // taken for it. Files an earlier run left are gone once it returns.
    virtual std::optional<Capture_Run> prepare(const Message &request) = 0;
    // After a run that succeeded: the picture to send, or nothing, with why.
    virtual Picture_File written_picture(QString *failure) = 0;

    // Why a run did not succeed, as the log says it.
    QString run_failure(const Capture_Outcome &outcome, int time_limit_ms) const;

signals:
    void ready();

protected:
    // A file an earlier run left goes first: only a new picture may go back.
    // False, logged, when it cannot be removed.
    static bool remove_left_over(const char *name);
    // output.rgb, opened to be sent from its file, if it is within the bound.
    static Picture_File open_picture(QString *failure);

    const QString program;
    const int allowance_ms;
};

#endif
