#ifndef PELLUCAM_CAPTURE_TOOL_H
#define PELLUCAM_CAPTURE_TOOL_H

// A still-capture tool as the coordinator uses it: for each picture request
// the tool's command line and how long it may run, and after a run that
// succeeded, the picture it wrote, in the legacy tool's layout, so that the
// PC receives the same bytes whichever tool took it.

#include "2_record/message.h"
#include "2_record/picture_file.h"
#include "3_capture/capture_process.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The tools, in the order --capture-tool auto looks for them: the legacy
// camera stack's, then the libcamera stack's by its names since 2023 and
// before.
constexpr char legacy_tool_name[] = "raspiyuv";
constexpr const char *capture_tool_names[] = {legacy_tool_name, "rpicam-still", "libcamera-still"};

// The shell's exit status for a command it cannot find.
constexpr int shell_not_found_status = 127;

// For a tool the shell did not find: which of the tools are on PATH, and the
// option that chooses one, for the log.
QString missing_tool_advice(const QString &program);

// The files the tools leave in the working directory: the picture the PC
// receives, what rpicam-still writes before it is padded into that, and its
// camera listing.
constexpr char picture_file_name[] = "output.rgb";
constexpr char unpadded_picture_file_name[] = "output-unpadded.rgb";
constexpr char camera_listing_file_name[] = "camera-list.txt";

// Far above the largest sensor mode's picture (37.1 MB): a larger file is a
// broken tool, and is not read.
constexpr qint64 max_picture_bytes = 64 * 1024 * 1024;

// A run may take the tool's own time for the request's shutter (each tool
// says how many frames of it a still takes) and this much more
// (--capture-timeout), for its start and a busy board.
constexpr int default_capture_allowance_ms = 10000;
constexpr int max_capture_allowance_ms = 600000;

// The allowance and that many frames of the request's shutter, counted up to
// the longest shutter the tool takes: a longer one is beyond every camera,
// and the limit keeps its ceiling.
int frames_time_limit_ms(const Message &request, int frames, qint64 longest_shutter_us, int allowance_ms);

// The legacy tool refuses these before it captures anything ("Invalid
// command line option", exit status 64), and a request beyond them fails
// alike with either tool.
constexpr int max_analog_gain = 16;
constexpr int max_digital_gain = 64;
constexpr quint16 max_white_balance_units = 8 * 256; // a gain of 8.0, in units of 1/256

// The setting a request has beyond those, with its range, for the log.
std::optional<QString> refused_setting(const Message &request);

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
    // How long a run for the request may take before it counts as hung.
    virtual int time_limit_ms(const Message &request) const = 0;
    // After a run that succeeded: the picture to send, or nothing, with why.
    virtual Picture_File written_picture(QString *failure) = 0;

    // Why a run did not succeed, as the log says it.
    QString run_failure(const Capture_Outcome &outcome, int time_limit_ms) const;
    // After a run of the tool that failed (a capture or a camera listing):
    // when the shell did not find the tool, and it is not on PATH, the
    // advice is said, once. The package's settings may name a tool this
    // board's OS does not have.
    void advise_if_missing(const Capture_Outcome &outcome);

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

private:
    bool advised_of_a_missing_tool = false;
};

#endif
