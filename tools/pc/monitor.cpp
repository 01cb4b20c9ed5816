/*
 * Runs one monitoring session. prepare() checks the options and opens the CSV file before a device
 * is waited for; signals of the link and the timers drive the rest. The first connection starts
 * the session clock, which runs on through reconnections. take() passes each record to standard
 * output, the telemetry and the CSV file, while send_due_command() works through the commands by
 * setting its own timer again. Once the session has begun, its ends meet in end_monitoring(),
 * which draws the plot and sets the exit status.
 */
#include "monitor.h"

#include "console_output.h"
#include "output_file.h"
#include "picture.h"
#include "record_text.h"
#include "telemetry_plot.h"
#include "tool_exit.h"
#include "uc_commands.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A timer takes an int of milliseconds; a later command waits in parts.
int timer_ms(double ms)
{
    // Rounded up, so that the timer does not fire before the time: 0.2 ms waits 1 ms, not 0. A
    // wait cut to the largest int is worked out again when the timer fires.
    return int(std::ceil(qBound(0.0, ms, double(std::numeric_limits<int>::max()))));
}

} // namespace

Monitor::Monitor()
    : csv_out(&csv)
{
    connect(&session_end, &Long_Timer::timeout, this, &Monitor::session_ran_out);
    command_due.setSingleShot(true);
    connect(&command_due, &QTimer::timeout, this, &Monitor::send_due_command);
    connect(&link, &Device_Link::record_arrived, this, &Monitor::take);
    connect(&link, &Device_Link::device_gone, this, &Monitor::wait_for_device_again);
}

int Monitor::prepare(const QCommandLineParser &parser, const Console_Options &options)
{
    QString error;
    if (parser.isSet(options.count) && !(count = positive_number(parser, options.count, 1 << 30, &error)))
        return complain(error, refused);
    if (parser.isSet(options.seconds) && !(seconds = positive_number(parser, options.seconds, 1 << 30, &error)))
        return complain(error, refused);
    for (const QString &words : parser.values(options.send)) {
        // simplified() folds runs of blanks, so that the split gives no empty words between the
        // others.
        const auto command = command_record(words.simplified().split(QLatin1Char(' ')), &error);
        if (!command)
            return complain(QStringLiteral("--send \"%1\": %2").arg(words, error), refused);
        commands.append(*command);
    }
    bool ok = false;
    send_after_s = parser.value(options.send_after).toDouble(&ok);
    if (!ok || !std::isfinite(send_after_s) || send_after_s < 0)
        return complain(QStringLiteral("--send-after must be a number of seconds"), refused);
    if (parser.isSet(options.plot)) {
        plot_name = parser.value(options.plot);
        plot_format = picture_format(QStringLiteral("--plot"), plot_name, &error);
        if (!plot_format)
            return complain(error, refused);
        // Tried now, so that an unwritable name is told of before the session and not after it,
        // when the plot is drawn.
        if (!can_write(plot_name, &error))
            return complain(error, failed);
    }
    if (parser.isSet(options.csv)) {
        csv.setFileName(parser.value(options.csv));
        if (!csv.open(QIODevice::Append | QIODevice::Text))
            return complain(QStringLiteral("cannot write %1: %2").arg(csv.fileName(), csv.errorString()), failed);
        // The file is appended to, so the header goes only into an empty one; a later run adds its
        // rows below the earlier ones.
        if (csv.size() == 0)
            csv_out << Telemetry::csv_header() << '\n';
    }
    return succeeded;
}

void Monitor::device_connected()
{
    in_first_burst = true;
    behind_the_last = false;
    // Only the first connection starts the clock; a reconnection must not restart --seconds or
    // --send-after.
    if (!session.isValid()) {
        session.start();
        if (seconds)
            session_end.start(qint64(*seconds) * 1000);
    } else if (seconds && session_end.has_expired()) {
        end_monitoring();
        return;
    }
    send_due_command();
}

// While the device is away, the wait for it, cut to the rest of --seconds,
// ends the session once it has said so.
void Monitor::session_ran_out()
{
    if (!waiting_for_device())
        end_monitoring();
}

void Monitor::take(const Message &record)
{
    if (finishing())
        return;
    // Must come before the printing and the CSV writing, during which another record could arrive.
    const bool next_behind = link.more_waiting();
    ++received;
    const QDateTime now = QDateTime::currentDateTime();
    // Three records kept by the device see "next behind" as true, true, false; the third still
    // counts because the second had it behind. A fourth that comes alone has neither, and the
    // burst stays over until the next connection.
    in_first_burst = in_first_burst && (behind_the_last || next_behind);
    behind_the_last = next_behind;
    print(describe_record(record, now, in_first_burst));
    const auto sample = telemetry.update(record, now, in_first_burst);
    if (sample && csv.isOpen()) {
        csv_out << Telemetry::csv_row(*sample, now) << '\n';
        csv_out.flush();
    }
    if (count && received >= *count)
        end_monitoring();
}

void Monitor::wait_for_device_again()
{
    if (finishing())
        return;
    tell(QStringLiteral("the device went away; waiting for it again"));
    // With 20 s of --seconds left and a timeout of 60 s, the wait is 20 s.
    const bool cut = seconds && session_end.remaining_ms() < settings.timeout_ms;
    if (cut)
        wait_for_device(session_end.remaining_ms(), QStringLiteral(", the rest of --seconds %1").arg(*seconds));
    else
        wait_for_device(settings.timeout_ms);
}

// Each command once it is due: --send-after into the session, and the gap
// after the one before; one that comes due while the device is away goes
// once it is back.
void Monitor::send_due_command()
{
    if (commands.isEmpty() || finishing() || !link.connected())
        return;
    // The later of the two conditions decides: with --send-after 2, 1.5 s into the session and
    // nothing sent yet, 500 ms remain; past that, 30 ms after the last command, 70 ms remain.
    const double until_due = std::max(send_after_s * 1000 - double(session.elapsed()),
                                      since_sent.isValid() ? double(command_gap_ms - since_sent.elapsed()) : 0.0);
    if (until_due > 0) {
        command_due.start(timer_ms(until_due));
        return;
    }
    const Message command = commands.takeFirst();
    if (link.send(command))
        print(QStringLiteral("sent: %1").arg(uc_command_of_type(command.type)->description(command)));
    // Restarted before the call below, which therefore finds the gap still to run and sets the
    // timer for the next command instead of sending it.
    since_sent.start();
    send_due_command();
}

// Without a session there is nothing to plot, so it fails at once; with one, the plot is still
// drawn, but the status is a failure.
void Monitor::device_missing()
{
    if (!session.isValid()) {
        finish(failed);
        return;
    }
    device_lost = true;
    end_monitoring();
}

void Monitor::stop()
{
    if (session.isValid())
        end_monitoring();
    else
        finish(failed);
}

void Monitor::end_monitoring()
{
    if (finishing())
        return;
    session_end.stop();
    command_due.stop();
    // A stop after 3 of --count 5 records still succeeds; after none it fails. Without --count,
    // even no records are a success, unless the device was lost.
    int status = !device_lost && (received > 0 || !count) ? succeeded : failed;
    if (plot_format) {
        QString error;
        if (write_picture(telemetry_plot(telemetry.samples()), plot_name, *plot_format, &error))
            tell(QStringLiteral("telemetry plot: %1").arg(plot_name));
        else
            status = complain(error, failed);
    }
    finish(status);
}
