/*
 * Provides the steps around a capture tool's run. For a request, settings are checked against
 * fixed bounds and a time limit is computed; leftover output can be removed before the run.
 * Afterwards the outcome becomes a log text, or the written picture is opened and its size
 * checked. The only state that changes in the object is whether the missing-tool advice was given.
 */
#include "3_capture/capture_tool.h"

#include <QDebug>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>
#include <sys/wait.h>

int frames_time_limit_ms(const Message &request, int frames, qint64 longest_shutter_us, int allowance_ms)
{
    // Adding 999 rounds the shutter up to whole milliseconds: 1500 us counts as 2 ms, so two
    // frames with an allowance of 10000 ms give 10004 ms.
    const qint64 shutter_ms = (qMin<qint64>(request.exposure_time, longest_shutter_us) + 999) / 1000;
    return int(allowance_ms + frames * shutter_ms);
}

std::optional<QString> refused_setting(const Message &request)
{
    const auto range = [](const char *field, int value, int highest) {
        return QStringLiteral("%1 %2 (0 az %3)").arg(QLatin1String(field)).arg(value).arg(highest);
    };
    // The fields are unsigned, so only the upper bound needs a test, and the bound itself passes:
    // 16 is accepted, 17 refused. The first field beyond its bound is reported.
    if (request.analog_gain > max_analog_gain)
        return range("analog_gain", request.analog_gain, max_analog_gain);
    if (request.digital_gain > max_digital_gain)
        return range("digital_gain", request.digital_gain, max_digital_gain);
    if (request.white_balance > max_white_balance_units)
        return range("white_balance", request.white_balance, max_white_balance_units);
    if (request.black_balance > max_white_balance_units)
        return range("black_balance", request.black_balance, max_white_balance_units);
    return std::nullopt;
}

QString missing_tool_advice(const QString &program)
{
    QStringList known, found;
    for (const char *tool : capture_tool_names) {
        known.append(QString::fromLatin1(tool));
        if (!QStandardPaths::findExecutable(known.last()).isEmpty())
            found.append(known.last());
    }
    return QStringLiteral("%1 neni v PATH; z nastroju %2 je v PATH: %3; nastroj voli --capture-tool (auto vezme ten v PATH)")
        .arg(program, known.join(QStringLiteral(", ")),
             found.isEmpty() ? QStringLiteral("zadny") : found.join(QStringLiteral(", ")));
}

Capture_Tool::Capture_Tool(const QString &program, int allowance_ms, QObject *parent)
    : QObject(parent)
    , program(program)
    , allowance_ms(allowance_ms)
{
}

QString Capture_Tool::run_failure(const Capture_Outcome &outcome, int time_limit_ms) const
{
    if (!outcome.started)
        return QStringLiteral("%1 nelze spustit: %2").arg(program, QString::fromLocal8Bit(std::strerror(outcome.start_error)));
    // Tested before the signal: a run ended at its limit may also show one, which would hide the
    // timeout.
    if (outcome.timed_out)
        return QStringLiteral("%1 neskoncil do %2 ms, ukoncen").arg(program).arg(time_limit_ms);
    if (WIFSIGNALED(outcome.wait_status))
        return QStringLiteral("%1 ukoncen signalem %2").arg(program).arg(WTERMSIG(outcome.wait_status));
    return QStringLiteral("%1 skoncil s chybou %2").arg(program).arg(WEXITSTATUS(outcome.wait_status));
}

void Capture_Tool::advise_if_missing(const Capture_Outcome &outcome)
{
    // Status 127 alone does not prove a missing tool, since a program may exit with it too, so
    // PATH is searched as well.
    if (advised_of_a_missing_tool || !outcome.started || outcome.timed_out || !WIFEXITED(outcome.wait_status)
        || WEXITSTATUS(outcome.wait_status) != shell_not_found_status
        || !QStandardPaths::findExecutable(program).isEmpty())
        return;
    advised_of_a_missing_tool = true;
    qWarning().noquote() << missing_tool_advice(program);
}

bool Capture_Tool::remove_left_over(const char *name)
{
    QFile old(QString::fromLatin1(name));
    // A file that is not there counts as removed.
    if (!old.exists() || old.remove())
        return true;
    qWarning().noquote() << "nelze smazat stary" << name + QLatin1Char(':') << old.errorString();
    return false;
}

Picture_File Capture_Tool::open_picture(QString *failure)
{
    QString error;
    const Picture_File picture = Picture_File::open(QString::fromLatin1(picture_file_name), &error);
    if (!picture.is_open()) {
        *failure = QStringLiteral("nelze otevrit %1: %2").arg(QLatin1String(picture_file_name), error);
        return picture;
    }
    if (picture.size() > max_picture_bytes) {
        *failure = QStringLiteral("%1 je prilis velky: %2 bajtu").arg(QLatin1String(picture_file_name)).arg(picture.size());
        // The descriptor just opened closes as picture goes out of scope.
        return Picture_File();
    }
    return picture;
}
