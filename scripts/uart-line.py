#!/usr/bin/python3
"""The wire between an emulated board's UART and the microcontroller simulator.

    uart-line.py BOARD_PTY SIMULATOR_PTY BOARD_BYTES_FILE

BOARD_PTY is qemu's end of the board's UART (-chardev pty), SIMULATOR_PTY the
simulator's terminal. Every byte the board writes goes to the simulator and
is appended to BOARD_BYTES_FILE. The simulator's bytes go to the board as a
real line carries them: a line does not wait for the receiver, so what the
board has not taken within a few bytes' time after the last it took (its
port closed, its receive FIFO full) is lost, as on a real UART; qemu's UART
would hold the sender back instead and hand the board seconds of old bytes
when its port opens. Runs until either end closes, or SIGTERM.
"""

import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time
import tty

# Bytes the board's end has not taken for this long are lost on the line:
# while its port is open the board empties its receive FIFO as it fills (16
# bytes at 460800 baud take 0.35 ms), so only a closed port leaves them.
lost_after_s = 0.005
poll_s = 0.001


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


def unsent(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, b"\0\0\0\0"))[0]


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    board = open_raw(sys.argv[1])
    simulator = open_raw(sys.argv[2])
    record = open(sys.argv[3], "ab", buffering=0)
    waiting_since = None
    last_left = 0
    while True:
        readable, _, _ = select.select([board, simulator], [], [], poll_s)
        for fd in readable:
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                return 0
            if not data:
                return 0
            if fd == board:
                record.write(data)
                os.write(simulator, data)
            else:
                try:
                    os.write(board, data)
                except BlockingIOError:
                    pass
        left = unsent(board)
        if left == 0 or left < last_left:
            waiting_since = time.monotonic() if left else None
        elif waiting_since is None:
            waiting_since = time.monotonic()
        elif time.monotonic() - waiting_since > lost_after_s:
            termios.tcflush(board, termios.TCOFLUSH)
            left = 0
            waiting_since = None
        last_left = left


if __name__ == "__main__":
    sys.exit(main())
