#!/usr/bin/env bash
# The README's alert rules, as they stand there, through Prometheus's own
# rule tests (prometheus_rules_test.yml), a case for each alert:
# over-temperature for a minute, no status frame for 30 s, a daemon that has
# stopped writing its file, a board whose node-exporter does not answer, a
# board whose series are gone, captures that all fail.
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
# Every alert of the rules has a case.
for alert in $(sed -n 's/^ *- alert: *//p' "$work/pellucam.rules.yml"); do
  grep -q "alertname: $alert\$" "$work/prometheus_rules_test.yml" || { echo "no promtool case for the alert $alert"; exit 1; }
done
