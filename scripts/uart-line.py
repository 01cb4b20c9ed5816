#!/usr/bin/python3
"""The wire between an emulated board's PL011 and the microcontroller simulator.

    uart-line.py QMP_SOCKET BOARD_PTY SIMULATOR_PTY BOARD_BYTES_FILE

QMP_SOCKET is the stopped qemu's QMP socket (-S -qmp unix:...), BOARD_PTY
qemu's end of the board's UART (-chardev pty), SIMULATOR_PTY the simulator's
terminal. Once both ends are open it lets the machine start, so that every
byte the board ever writes goes to the simulator and is appended to
BOARD_BYTES_FILE. The simulator's bytes reach the board only while the
board's receiver is on (the PL011's control register, read through qemu's
monitor): a real line does not wait for a closed port, its bytes are lost,
where qemu's PL011 would hold the sender back and hand the board seconds of
old bytes when the port opens. Runs until either end closes, or SIGTERM.
"""

import json
import os
import select
import signal
import socket
import sys
import tty

# The PL011 of qemu's "virt" machine, and its control register's bits.
pl011_control_register = 0x09000030
uart_enable = 0x001
receive_enable = 0x200
# How often the receiver's state is read: a frame of the simulator takes
# about 0.5 ms on the line at 460800 baud.
poll_s = 0.002


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


class Monitor:
    def __init__(self, path):
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.connect(path)
        self.replies = self.connection.makefile("r")
        self.replies.readline()
        self.execute("qmp_capabilities")

    def execute(self, command, **arguments):
        self.connection.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            reply = json.loads(self.replies.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(reply["error"].get("desc", "QMP error"))

    def receiving(self):
        text = self.execute("human-monitor-command", **{"command-line": "xp /1wx 0x%x" % pl011_control_register})
        control = int(text.split(":")[1].split()[0], 16)
        return control & (uart_enable | receive_enable) == uart_enable | receive_enable


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    monitor = Monitor(sys.argv[1])
    board = open_raw(sys.argv[2])
    simulator = open_raw(sys.argv[3])
    record = open(sys.argv[4], "ab", buffering=0)
    monitor.execute("cont")
    receiving = False
    while True:
        readable, _, _ = select.select([board, simulator], [], [], poll_s)
        receiving = monitor.receiving()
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
            elif receiving:
                try:
                    os.write(board, data)
                except BlockingIOError:
                    pass


if __name__ == "__main__":
    sys.exit(main())
