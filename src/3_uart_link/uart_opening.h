#ifndef PELLUCAM_UART_OPENING_H
#define PELLUCAM_UART_OPENING_H

#include <QString>
#include <QtGlobal>

class QSerialPort;

// The device a path names, through any links: /dev/serial0 is the Pi's
// link to ttyAMA0 (or ttyS0), /dev/serial/by-id/... a USB adapter's. The
// serial port's lock file is named after the device the port is given, so
// the port is given this, and the lock holds whatever name reached the
// UART. A path that leads nowhere is returned as it is, to fail as itself.
QString device_behind(const QString &path);

// After a pause this long the line is quiet: longer than a status frame takes
// (25 bytes at 460800 baud: 0.54 ms) and the kernel's handing it on, shorter
// than the microcontroller's pause between two frames.
constexpr int quiet_line_ms = 2;
// A line that is never quiet this long after the opening is read from there
// on all the same: a microcontroller that never pauses loses no more.
constexpr int max_quieting_ms = 500;

struct Dropped_At_Opening
{
    // What the port held before it was raw, or was still under way.
    qint64 received = 0;
    // What the terminal had queued to send (echoes of a cooked line).
    qint64 queued = 0;
    bool quiet = false;
};

// Called at once on opening, with the port configured (raw, its speed):
// what the port received and queued before that is dropped, its framing and
// age unknown (a cooked terminal echoes, takes bytes for line endings, may
// have read at another speed), and so is the rest of a frame under way, up
// to the first pause of the line. Blocks for as long, at most
// max_quieting_ms.
Dropped_At_Opening drop_what_came_before(int descriptor);

// Closes the port and leaves the device raw. The serial port puts back, as
// it closes, the settings it found at opening: a terminal found in the
// kernel's cooked default would echo the microcontroller again until the
// next opening, and that one would start cooked. The line is held open
// across the close and made raw again.
void close_leaving_raw(QSerialPort *port);

#endif
