#!/usr/bin/env bash
# Runs the built daemon for N minutes (default 10) on loopback against the
# microcontroller simulator and a scripted control PC that drops and restores
# its connection, stops reading, asks for pictures the capture tool fails or
# hangs on, while the UART is hung up and brought back; reads what the daemon
# counted from its metrics file, prints a table and exits 1 when anything is
# lost that the design keeps, a picture comes back wrong, or the daemon grows
# over the second half.
#   scripts/soak.sh [--minutes N]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target pellucam-soak >/dev/null
exec "$build/tests/soak/pellucam-soak" "$@"
