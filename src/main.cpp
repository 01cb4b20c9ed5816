#include "camera.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

bool platform_chosen(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The board has no display; the daemon shows no window anyway.
void choose_headless_platform_without_display(int argc, char **argv)
{
    const bool has_display = !qEnvironmentVariableIsEmpty("DISPLAY")
                             || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!has_display && !platform_chosen(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

[[noreturn]] void refuse(const QString &message)
{
    std::fprintf(stderr, "pellucam: %s\n", qPrintable(message));
    std::exit(2);
}

struct Options
{
    Network defaults;
    QCommandLineOption address{QStringLiteral("pc-address"),
                               QStringLiteral("IP address of the control PC (default %1).").arg(defaults.destination_address),
                               QStringLiteral("address"), defaults.destination_address};
    QCommandLineOption port{QStringLiteral("pc-port"),
                            QStringLiteral("TCP port of the control PC (default %1).").arg(defaults.port),
                            QStringLiteral("port"), QString::number(defaults.port)};
    QCommandLineOption serial_device{QStringLiteral("serial-device"),
                                     QStringLiteral("Open this serial device instead of searching for ttyAMA0."),
                                     QStringLiteral("path")};

    void add_to(QCommandLineParser &parser) const { parser.addOptions({address, port, serial_device}); }

    Network network(const QCommandLineParser &parser) const
    {
        Network network = defaults;
        const QString address_text = parser.value(address);
        if (QHostAddress(address_text).isNull())
            refuse(QStringLiteral("--pc-address: not an IP address: %1").arg(address_text));
        network.destination_address = address_text;
        bool ok = false;
        const uint port_number = parser.value(port).toUInt(&ok);
        if (!ok || port_number < 1 || port_number > 65535)
            refuse(QStringLiteral("--pc-port: not a port from 1 to 65535: %1").arg(parser.value(port)));
        network.port = quint16(port_number);
        return network;
    }
};

// Checks the values before the toolkit starts, so that a refusal is the only
// line on standard error. The toolkit's own options are not known here yet.
Network checked_network(const Options &options, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    options.add_to(parser);
    parser.parse(arguments);
    return options.network(parser);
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

} // namespace

int main(int argc, char **argv)
{
    return_large_buffers_to_the_system();
    const Options options;
    const Network network = checked_network(options, argc, argv);

    choose_headless_platform_without_display(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pellucam"));
    QApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bridges the control PC, the cooling microcontroller and the camera."));
    parser.addHelpOption();
    parser.addVersionOption();
    options.add_to(parser);
    parser.process(app);

    Camera camera(network, parser.value(options.serial_device));
    return app.exec();
}
