#ifndef PELLUCAM_TEST_PSEUDO_TERMINAL_H
#define PELLUCAM_TEST_PSEUDO_TERMINAL_H

#include "pty_pair.h"

#include <QByteArray>
#include <QString>

// A pseudo-terminal pair standing in for the UART: the code under test opens
// the slave by its path, the test plays the microcontroller on the master.
class Pseudo_Terminal
{
public:
    Pseudo_Terminal();
    ~Pseudo_Terminal();
    Pseudo_Terminal(const Pseudo_Terminal &) = delete;
    Pseudo_Terminal &operator=(const Pseudo_Terminal &) = delete;

    QString slave_path() const { return pty.slave_path; }
    bool is_open() const { return pty.master >= 0; }
    // Closes the far end, as an unplugged adapter does to the near one.
    void hang_up() { pty.close(); }

    void write(const QByteArray &bytes);
    // Reads exactly count bytes, running the event loop meanwhile; fewer on time-out.
    QByteArray read(int count, int timeout_ms);
    // The line speed the slave side is set to, as a termios speed code.
    unsigned int speed() const;
    // True once the slave side has taken everything written to it.
    bool drained() const { return waiting() == 0; }
    // What the slave side holds unread: a write reaches it a moment later.
    int waiting() const;
    // Waits until the slave side holds count bytes unread, without running
    // the event loop, so that a worker on this thread cannot take them meanwhile.
    bool wait_until_waiting(int count, int timeout_ms) const;

private:
    Pty_Pair pty;
};

#endif
