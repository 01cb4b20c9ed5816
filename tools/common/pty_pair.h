#ifndef PELLUCAM_PTY_PAIR_H
#define PELLUCAM_PTY_PAIR_H

#include <QString>

// A raw pseudo-terminal pair standing in for a UART: one end opens the slave
// by its path, the other plays the far side on the non-blocking master.
struct Pty_Pair
{
    int master = -1;
    int slave = -1;
    QString slave_path;

    // False when no pseudo-terminal could be had; both ends stay closed then.
    bool open();
    void close();
};

#endif
