#ifndef PELLUCAM_TERMINAL_LINK_H
#define PELLUCAM_TERMINAL_LINK_H

#include <QString>

// A symbolic link to the simulator's terminal where the daemon looks for its
// UART. Only an old link is replaced: a file of someone's at that path is
// never removed.
bool make_terminal_link(const QString &terminal, const QString &path, QString *error);

#endif
