#include "camera.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QHostAddress>

#include <cstdio>
#include <cstring>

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

Network network_from(const QCommandLineParser &parser, const QCommandLineOption &address_option,
                     const QCommandLineOption &port_option)
{
    Network network;
    if (parser.isSet(address_option)) {
        const QString address = parser.value(address_option);
        if (QHostAddress(address).isNull())
            refuse(QStringLiteral("--pc-address: not an IP address: %1").arg(address));
        network.destination_address = address;
    }
    if (parser.isSet(port_option)) {
        bool ok = false;
        const uint port = parser.value(port_option).toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            refuse(QStringLiteral("--pc-port: not a port from 1 to 65535: %1").arg(parser.value(port_option)));
        network.port = quint16(port);
    }
    return network;
}

} // namespace

int main(int argc, char **argv)
{
    choose_headless_platform_without_display(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pellucam"));
    QApplication::setApplicationVersion(QStringLiteral(PELLUCAM_VERSION));

    const Network defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bridges the control PC, the cooling microcontroller and the camera."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption address_option(
        QStringLiteral("pc-address"), QStringLiteral("IP address of the control PC (default %1).")
                                          .arg(defaults.destination_address),
        QStringLiteral("address"), defaults.destination_address);
    const QCommandLineOption port_option(
        QStringLiteral("pc-port"), QStringLiteral("TCP port of the control PC (default %1).").arg(defaults.port),
        QStringLiteral("port"), QString::number(defaults.port));
    const QCommandLineOption serial_option(
        QStringLiteral("serial-device"),
        QStringLiteral("Open this serial device instead of searching for ttyAMA0."), QStringLiteral("path"));
    parser.addOptions({address_option, port_option, serial_option});
    parser.process(app);

    Camera camera(network_from(parser, address_option, port_option), parser.value(serial_option));
    return app.exec();
}
