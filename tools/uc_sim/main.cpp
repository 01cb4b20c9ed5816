// pellucam-uc-sim: plays the cooling microcontroller on a pseudo-terminal.
// It prints the terminal's path (and can link it where the daemon looks),
// sends type-6 status frames at a steady rate, answers every command frame
// as the board does, and reports crossing its maximum temperature.

#include "1_ground/runtime_folder.h"
#include "long_timer.h"
#include "output_file.h"
#include "simulator.h"
#include "simulator_options.h"
#include "stop_signal.h"
#include "terminal_link.h"
#include "tool_command_line.h"
#include "tool_exit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    give_the_toolkit_a_runtime_folder();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucam-uc-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(simulator_help());
    add_help_and_version(parser);
    const Simulator_Options options;
    parser.addOptions(options.all());
    if (const auto refusal = parse_arguments(parser, QCoreApplication::arguments()))
        return *refusal;
    const auto run = simulator_run(parser, options);
    if (!run)
        return refused;
    QString error;
    if (!run->stats_path.isEmpty() && !can_write(run->stats_path, &error))
        return complain(error, failed);

    // Before the path is printed: whoever waits for it may stop the simulator
    // at once, and it still removes its link.
    const Stop_Signal stop;
    QObject::connect(&stop, &Stop_Signal::received, &app, &QCoreApplication::quit);
    Simulator simulator(run->settings);
    if (!simulator.is_open())
        return complain(QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                        failed);
    if (!run->link_path.isEmpty() && !make_terminal_link(simulator.device_path(), run->link_path, &error))
        return complain(error, failed);
    std::printf("%s\n", qPrintable(simulator.device_path()));
    std::fflush(stdout);

    Long_Timer run_time;
    QObject::connect(&run_time, &Long_Timer::timeout, &app, &QCoreApplication::quit);
    if (run->seconds)
        run_time.start(qint64(*run->seconds * 1000));
    app.exec();
    if (!run->link_path.isEmpty())
        QFile::remove(run->link_path);
    if (!run->stats_path.isEmpty()) {
        const QByteArray figures = QStringLiteral("frames_written %1\nnext_number %2\n")
                                       .arg(simulator.frames_written())
                                       .arg(simulator.next_number())
                                       .toLatin1();
        if (!write_file(run->stats_path, figures, &error))
            return complain(error, failed);
    }
    return stop.exit_status(succeeded);
}
