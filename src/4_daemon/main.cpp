#include "1_ground/counters.h"
#include "1_ground/log.h"
#include "1_ground/runtime_folder.h"
#include "3_capture/legacy_tool.h"
#include "3_capture/rpicam_tool.h"
#include "3_capture/tool_choice.h"
#include "3_pc_link/pc_address.h"
#include "3_uart_link/com_serial.h"
#include "4_daemon/camera.h"
#include "4_daemon/link_status.h"
#include "4_daemon/metrics.h"
#include "4_daemon/systemd.h"
#include "4_daemon/watchdog.h"

#ifdef PELLUCAM_HEADLESS
#include <QCoreApplication>
using Application = QCoreApplication;
#else
#include <QApplication>
using Application = QApplication;
#endif
#include <QCommandLineParser>
#include <QDebug>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef PELLUCAM_HEADLESS
// Without Qt Gui there is no platform to choose: -platform NAME, which the
// daemon on Qt Widgets takes, is taken out of the arguments and said, so that
// one command line serves both.
void take_out_the_platform_option(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const bool platform = std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0;
        if (platform && i + 1 < argc) {
            qInfo().noquote() << "volba -platform pominuta, demon bez Qt Gui zadnou platformu nema:" << argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}
#else
bool platform_chosen(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The daemon never shows a window: a display named in the environment (often
// a stale one left in a shell over ssh) is not its business.
void choose_headless_platform(int argc, char **argv)
{
    if (!platform_chosen(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
#endif

[[noreturn]] void refuse(const QString &message)
{
    std::fprintf(stderr, "pellucam: %s\n", qPrintable(message));
    std::exit(2);
}

// SIGTERM (systemctl stop) and SIGINT end the main event loop, so that the
// daemon stops cleanly; SIGUSR1 asks for the health line; SIGHUP, which would
// end the daemon as a clean exit that systemd does not restart, is logged and
// ignored (there is no configuration to read again). The handler only tells
// the loop through a pipe. SIGPIPE is ignored: a write to a connection the PC
// has gone from fails with EPIPE instead.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal)
{
    const char number = char(signal);
    const ssize_t ignored = ::write(signal_pipe[1], &number, 1);
    (void)ignored;
}

void take_signal(QCoreApplication &app, int number)
{
    if (number == SIGUSR1) {
        qInfo().noquote() << health_line();
    } else if (number == SIGHUP) {
        qInfo() << "SIGHUP ignorovan: nastaveni se znovu necte, zadne neni";
    } else {
        write_pending_log_summaries();
        qInfo() << "konec, signal" << number;
        app.quit();
    }
}

void handle_signals(QCoreApplication &app)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        refuse(QStringLiteral("cannot make the pipe for signals: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    auto *notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char number = 0;
        while (::read(signal_pipe[0], &number, 1) == 1)
            take_signal(app, number);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGHUP})
        sigaction(signal, &action, nullptr);
}

struct Options
{
    Network defaults;
    QCommandLineOption address{QStringLiteral("pc-address"),
                               QStringLiteral("IP address or host name of the control PC (default %1); a name is looked up at "
                                              "every connection attempt.").arg(defaults.destination_address),
                               QStringLiteral("address"), defaults.destination_address};
    QCommandLineOption port{QStringLiteral("pc-port"),
                            QStringLiteral("TCP port of the control PC (default %1).").arg(defaults.port),
                            QStringLiteral("port"), QString::number(defaults.port)};
    QCommandLineOption serial_device{QStringLiteral("serial-device"),
                                     QStringLiteral("The UART to the microcontroller (default %1).").arg(default_serial_device),
                                     QStringLiteral("path"), QString::fromLatin1(default_serial_device)};
    QCommandLineOption capture_timeout{
        QStringLiteral("capture-timeout"),
        QStringLiteral("Seconds the capture tool gets beyond its own time for the shutter (raspiyuv: %1 shutter "
                       "times, rpicam-still: %2, or %3 with the gains or the shutter automatic), 1 to %4 (default %5).")
            .arg(legacy_frames_per_still)
            .arg(rpicam_fixed_frames)
            .arg(rpicam_automatic_frames)
            .arg(max_capture_allowance_ms / 1000)
            .arg(default_capture_allowance_ms / 1000),
        QStringLiteral("seconds"), QString::number(default_capture_allowance_ms / 1000)};
    QCommandLineOption metrics_file{
        QStringLiteral("metrics-file"),
        QStringLiteral("A file to write metrics to, for Prometheus through node-exporter's textfile folder, every %1 s "
                       "and at stop; none when empty (the default).")
            .arg(metrics_write_interval_ms / 1000),
        QStringLiteral("path")};

    QCommandLineOption capture_tool{
        QStringLiteral("capture-tool"),
        QStringLiteral("The capture tool: raspiyuv (the default), rpicam-still, libcamera-still, or auto: raspiyuv "
                       "when it is on PATH, otherwise rpicam-still, otherwise libcamera-still."),
        QStringLiteral("tool"), QStringLiteral("raspiyuv")};

    void add_to(QCommandLineParser &parser) const
    {
        parser.addOptions({address, port, serial_device, capture_timeout, metrics_file, capture_tool});
    }

    Network network(const QCommandLineParser &parser) const
    {
        Network network = defaults;
        const QString address_text = parser.value(address);
        if (QHostAddress(address_text).isNull() && !is_host_name(address_text))
            refuse(QStringLiteral("--pc-address: neither an IP address nor a host name: %1").arg(address_text));
        network.destination_address = address_text;
        bool ok = false;
        const uint port_number = parser.value(port).toUInt(&ok);
        if (!ok || port_number < 1 || port_number > 65535)
            refuse(QStringLiteral("--pc-port: not a port from 1 to 65535: %1").arg(parser.value(port)));
        network.port = quint16(port_number);
        return network;
    }

    Camera_Options camera(const QCommandLineParser &parser) const
    {
        Camera_Options camera;
        camera.serial_device = parser.value(serial_device);
        if (camera.serial_device.isEmpty())
            refuse(QStringLiteral("--serial-device: no path given"));
        bool ok = false;
        const double seconds = parser.value(capture_timeout).toDouble(&ok);
        if (!ok || !(seconds >= 1 && seconds <= max_capture_allowance_ms / 1000))
            refuse(QStringLiteral("--capture-timeout: not a number of seconds from 1 to %1: %2")
                       .arg(max_capture_allowance_ms / 1000)
                       .arg(parser.value(capture_timeout)));
        camera.capture_allowance_ms = int(seconds * 1000);
        camera.capture_tool = parser.value(capture_tool);
        if (!is_capture_tool_choice(camera.capture_tool))
            refuse(QStringLiteral("--capture-tool: not raspiyuv, rpicam-still, libcamera-still or auto: %1")
                       .arg(camera.capture_tool));
        return camera;
    }
};

// Checks the values before the toolkit starts, so that a refusal is the only
// line on standard error. The toolkit's own options are not known here yet.
void check_values(const Options &options, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    options.add_to(parser);
    parser.parse(arguments);
    options.network(parser);
    options.camera(parser);
}

// The descriptors the daemon holds besides queued picture files: standard
// streams, the toolkit's wake-ups and notifiers for each thread, the sockets,
// the UART, the signal pipe and the capture tool's, with room to spare.
constexpr rlim_t descriptors_besides_pictures = 36;
constexpr rlim_t descriptors_needed = rlim_t(max_queued_picture_files) + descriptors_besides_pictures;

// Checked before the toolkit starts, which aborts when it cannot make its
// pipes: a limit too low to serve is refused as a usage error. A soft limit
// below what is needed is raised when the hard one allows.
void check_descriptor_limit()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= descriptors_needed)
        return;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= descriptors_needed) {
        limit.rlim_cur = descriptors_needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
            return;
    }
    refuse(QStringLiteral("the limit of open files (%1) is below the %2 the daemon needs")
               .arg(qulonglong(limit.rlim_cur))
               .arg(qulonglong(descriptors_needed)));
}

// Pictures are tens of megabytes: each buffer of theirs is mapped on its own
// and goes back to the system when freed, rather than staying in the heap,
// so that weeks of pictures never grow the daemon.
void return_large_buffers_to_the_system()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

// Runs the links and the camera until a stop signal; everything is ended
// when it returns.
int serve(QCoreApplication &app, const Options &options, const QCommandLineParser &parser)
{
    // Made before the links and ended after them, so that its last file shows them stopped.
    std::unique_ptr<Metrics_Writer> metrics;
    if (!parser.value(options.metrics_file).isEmpty())
        metrics = std::make_unique<Metrics_Writer>(parser.value(options.metrics_file), QCoreApplication::applicationVersion());
    Camera camera(options.network(parser), options.camera(parser));
    QTimer health_report;
    QObject::connect(&health_report, &QTimer::timeout, [] { qInfo().noquote() << health_line(); });
    health_report.start(health_report_interval_ms);
    QTimer log_summaries;
    QObject::connect(&log_summaries, &QTimer::timeout, &write_ended_log_summaries);
    log_summaries.start(log_summary_check_ms);
    // Ready once the threads run; the watchdog hears from each of them. The
    // links' state follows.
    QTimer::singleShot(0, [&camera] {
        notify_systemd("READY=1");
        camera.link_status->start_reporting();
    });
    std::unique_ptr<Watchdog> watchdog;
    if (const int interval = watchdog_ping_interval_ms())
        watchdog = std::make_unique<Watchdog>(std::vector<QObject *>{camera.Tcp, camera.Serial}, interval);
    const int status = app.exec();
    notify_systemd("STOPPING=1");
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    install_log_handler();
    return_large_buffers_to_the_system();
    const Options options;
    check_values(options, argc, argv);
    check_descriptor_limit();

#ifdef PELLUCAM_HEADLESS
    take_out_the_platform_option(argc, argv);
#else
    choose_headless_platform(argc, argv);
#endif
    give_the_toolkit_a_runtime_folder();
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucam"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bridges the control PC, the cooling microcontroller and the camera: relays the PC's commands to the "
        "microcontroller, every status frame of the microcontroller to the PC, and takes pictures with raspiyuv or "
        "rpicam-still on the PC's request, holding them back during over-temperature.\n\n"
        "The log goes to standard error. QT_LOGGING_RULES=\"*.debug=false\" leaves out the lines written for "
        "every record; failures (warnings) and link and capture events (info) stay."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Help as other programs take it, and as the tools do; Qt takes -? on Windows only.
    QCommandLineOption question_mark(QStringLiteral("?"), QStringLiteral("Displays help on commandline options."));
    question_mark.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(question_mark);
    options.add_to(parser);
    // A usage error, whatever it is, is exit status 2.
    if (!parser.parse(QCoreApplication::arguments()))
        refuse(parser.errorText());
    if (parser.isSet(help) || parser.isSet(question_mark))
        parser.showHelp(0);
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    // --help-all, Qt's own options too, is shown only by process(), which then exits.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QCoreApplication::arguments());
#endif
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("takes no arguments besides its options: %1").arg(parser.positionalArguments().join(' ')));

    handle_signals(app);
    const int status = serve(app, options, parser);
    // Lines the stop itself logged are summed up too.
    write_pending_log_summaries();
    return status;
}
