// pellucam-soak: the built daemon for N minutes on loopback, against the
// microcontroller simulator and a scripted control PC that does what the
// field does to it: status frames at a steady rate and in bursts at the
// line's full rate, commands and their answers, pictures every few seconds
// (large ones among them, and some the capture tool fails or hangs on), the
// PC's connection dropped and restored (in mid-record, while a picture goes
// out), the UART hung up and brought back, the PC not reading for a while,
// bursts of thousands of commands at once, and spells of noise on the line.
// It samples the daemon's memory, descriptors, threads and CPU every second,
// prints a table, and fails when anything is lost that the design keeps,
// when a picture comes back with wrong bytes, or when the daemon grows over
// the second half beyond its margins.

#include "soak.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellucam-soak"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the built daemon on loopback against the simulator and a scripted control PC, prints a table and "
        "exits 1 when anything is lost that the design keeps, a picture comes back wrong, or the daemon grows."));
    parser.addHelpOption();
    const QCommandLineOption minutes_option(QStringLiteral("minutes"), QStringLiteral("How long to run (default 10)."),
                                            QStringLiteral("N"), QStringLiteral("10"));
    parser.addOption(minutes_option);
    parser.process(app);
    bool ok = false;
    const int minutes = parser.value(minutes_option).toInt(&ok);
    if (!ok || minutes < 1) {
        std::fprintf(stderr, "pellucam-soak: --minutes takes a whole number of minutes, 1 or more\n");
        return 2;
    }
    Soak soak(minutes);
    return soak.run();
}
