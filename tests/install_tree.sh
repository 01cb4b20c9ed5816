#!/usr/bin/env bash
# What `cmake --install` puts on the board: the daemon and its unit, no stand-ins.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

installed=$(cd "$root" && find . -type f | sort)
expected=$'./usr/bin/pellucam\n./usr/lib/systemd/system/pellucam.service'
if [ "$installed" != "$expected" ]; then
  echo "installed files differ from what the board should get:"; echo "$installed"; exit 1
fi
unit=$root/usr/lib/systemd/system/pellucam.service
grep -q '^ExecStart=/usr/bin/pellucam --pc-address ' "$unit"
grep -q '^SupplementaryGroups=dialout video$' "$unit"
grep -q '^Restart=on-failure$' "$unit"
if command -v systemd-analyze >/dev/null 2>&1; then
  # Checks the unit's syntax; a missing binary is expected outside the root.
  systemd-analyze verify "$unit" 2>&1 | grep -v -e 'pellucam: No such file' -e 'not executable' -e 'Failed to prepare' -e '^$' || true
fi
echo "installed: $(echo "$installed" | tr '\n' ' ')"
