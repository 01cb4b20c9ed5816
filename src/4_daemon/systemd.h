#ifndef PELLUCAM_SYSTEMD_H
#define PELLUCAM_SYSTEMD_H

// systemd's notify protocol in a few lines: one datagram to $NOTIFY_SOCKET.
// False when there is no such socket (the daemon was not started by systemd
// as Type=notify), and then nothing is sent.
bool notify_systemd(const char *message);

// How often systemd wants the watchdog pinged: a third of WATCHDOG_USEC, or 0
// when it wants none.
int watchdog_ping_interval_ms();

#endif
