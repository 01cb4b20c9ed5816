#!/usr/bin/env bash
# The demo: pellucam against stand-ins for the control PC, the cooling
# microcontroller and the camera, all on this machine and on loopback only.
# It installs what it needs, builds, runs a short scripted session and leaves
# a picture and a telemetry plot in demo-output/.
#   scripts/demo.sh [--capture-tool raspiyuv|rpicam-still]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
out=$top/demo-output
port=${PELLUCAM_DEMO_PORT:-46500}
tool=raspiyuv
case "${1:-}" in
  "") ;;
  --capture-tool)
    tool=${2:-}
    [ "$tool" = raspiyuv ] || [ "$tool" = rpicam-still ] || { echo "usage: $0 [--capture-tool raspiyuv|rpicam-still]" >&2; exit 2; }
    ;;
  *) echo "usage: $0 [--capture-tool raspiyuv|rpicam-still]" >&2; exit 2 ;;
esac
# Each stand-in has a folder of its own: PATH holds the one asked for.
standin=$build/standin
[ "$tool" = rpicam-still ] && standin=$build/standin-rpicam

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

mkdir -p "$out"
rm -f "$out"/{picture.png,picture.rgb,telemetry.png,telemetry.csv,pellucam.log,output.rgb,output-unpadded.rgb}
cd "$out"
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$XDG_RUNTIME_DIR"
}
trap stop_all EXIT

pc() { "$build/tools/pellucam-pc" --listen 127.0.0.1 --port "$port" --timeout 20 "$@"; }

echo "== the microcontroller simulator on a pseudo-terminal"
"$build/tools/pellucam-uc-sim" --link "$out/uart" --rate 5 --seconds 60 >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -e "$out/uart" ] && break; sleep 0.1; done

echo "== the console as the control PC on 127.0.0.1:$port: telemetry, then set-point 5 °C and cooling on"
pc monitor --seconds 16 --send-after 4 --send "set-temperature 5" --send "cooling on" \
   --csv telemetry.csv --plot telemetry.png &
monitor=$!

echo "== the daemon, with the stand-in $tool on PATH (its log: $out/pellucam.log)"
PATH="$standin:$PATH" "$build/src/pellucam" --pc-address 127.0.0.1 --pc-port "$port" \
  --serial-device "$out/uart" --capture-tool "$tool" 2>pellucam.log &
pids+=($!)
wait "$monitor"

echo "== a picture: 3280x2464, the sensor read out 2x2 binned (mode 4), flipped horizontally, warmer white balance"
pc capture --mode 4 --hflip --red-gain 1.8 --blue-gain 1.1 --shutter 20000 -o picture.png --raw picture.rgb

echo
echo "picture:        $out/picture.png"
echo "telemetry plot: $out/telemetry.png"
echo "telemetry CSV:  $out/telemetry.csv"
