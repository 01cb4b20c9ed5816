#!/usr/bin/env bash
# The README's alert rules, as they stand there, through Prometheus's own
# rule tests (prometheus_rules_test.yml): over-temperature for a minute, no
# status frame for 30 s.
set -euo pipefail
promtool=$1
readme=$2
here=$(cd "$(dirname "$0")" && pwd)
case $promtool in ''|*NOTFOUND) echo "promtool not found: scripts/install-deps.sh fetches it"; exit 1;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/^## Watch it from Prometheus/,/^## /p' "$readme" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d' > "$work/pellucam.rules.yml"
[ -s "$work/pellucam.rules.yml" ] || { echo "no alert rules in the README's Prometheus section"; exit 1; }
cp "$here/prometheus_rules_test.yml" "$work/"
"$promtool" check rules "$work/pellucam.rules.yml"
"$promtool" test rules "$work/prometheus_rules_test.yml"
