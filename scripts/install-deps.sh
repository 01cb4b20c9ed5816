#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any are missing.
set -euo pipefail

packages=(cmake make g++ pkg-config dpkg-dev file help2man man-db groff-base fonts-dejavu-core qtbase5-dev libqt5serialport5-dev zlib1g-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
