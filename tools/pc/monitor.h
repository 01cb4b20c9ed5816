#ifndef PELLUCAM_MONITOR_H
#define PELLUCAM_MONITOR_H

#include "console_command.h"
#include "telemetry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QVector>

#include <optional>

// The microcontroller answers each command at once, and its frames carry no
// length: two answers the device reads together count there as one, and the
// second is lost. Commands go out this far apart, so that each is answered.
constexpr int command_gap_ms = 100;

// Prints the device's records, and keeps them in a CSV file and a plot, for
// --count records or --seconds from the device's connection; sends the
// --send commands meanwhile. A device that goes away is waited for again.
class Monitor : public Console_Command
{
    Q_OBJECT
public:
    Monitor();
    int prepare(const QCommandLineParser &parser, const Console_Options &options) override;
    void stop() override;

private:
    void device_connected() override;
    void device_missing() override;
    void take(const Message &record);
    void wait_for_device_again();
    void send_due_command();
    void session_ran_out();
    void end_monitoring();

    std::optional<int> count;
    std::optional<int> seconds;
    QVector<Message> commands;
    double send_after_s = 0;
    QString plot_name;
    std::optional<QByteArray> plot_format;
    QFile csv;
    QTextStream csv_out;

    Telemetry telemetry;
    QElapsedTimer session;
    Long_Timer session_end;
    QTimer command_due;
    QElapsedTimer since_sent;
    int received = 0;
    bool device_lost = false;
    // What the device kept while no PC was there comes first, in one burst:
    // each record of it came behind the one before or has the next behind it,
    // as seen at once when each is read (a look taken later would take a
    // record that came meanwhile for the burst's).
    bool in_first_burst = true;
    bool behind_the_last = false;
};

#endif
