#!/usr/bin/env bash
# The man pages render with man-db and groff without a warning, with every
# section an admin looks for; pellucam(8) lists every log line, bound and
# record type of doc/*.tsv.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
pages=$1/deploy
"$top/scripts/install-deps.sh" man-db groff-base

. "$(dirname "$0")/plain_man.sh"

render() {
  local warnings
  warnings=$(mktemp)
  plain_man "$1" --warnings 2>"$warnings"
  if [ -s "$warnings" ]; then
    echo "$1: groff warns:"; cat "$warnings"; rm -f "$warnings"; exit 1
  fi
  rm -f "$warnings"
}
flat() { tr '\n' ' ' | tr -s ' \t' ' '; }
has_sections() {
  local page=$1 text=$2 section
  shift 2
  for section in "$@"; do
    grep -qx "$section" <<<"$text" || { echo "$page has no section $section"; exit 1; }
  done
}

daemon=$(render "$pages/pellucam.8.gz")
has_sections pellucam.8 "$daemon" NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT SIGNALS "EXIT STATUS" BOUNDS \
  LOG "SEE ALSO"
daemon_flat=$(flat <<<"$daemon")
for wanted in /etc/default/pellucam /var/lib/pellucam/output.rgb pellucam.service QT_LOGGING_RULES JOURNAL_STREAM \
  NOTIFY_SOCKET SIGTERM SIGINT SIGUSR1 SIGHUP --pc-address --pc-port --serial-device --capture-timeout \
  "pellucam-pc(1)" "pellucam-uc-sim(1)"; do
  grep -qF -- "$wanted" <<<"$daemon_flat" || { echo "pellucam.8 does not name $wanted"; exit 1; }
done
for table in log-lines bounds record-types; do
  while IFS=$'\t' read -r first rest; do
    wanted=$(tr -d '`' <<<"$first" | flat)
    grep -qF -- "$wanted" <<<"$daemon_flat" || { echo "pellucam.8 lacks $table: $wanted"; exit 1; }
  done < <(tail -n +2 "$top/doc/$table.tsv")
done

for tool in pellucam-pc pellucam-uc-sim; do
  text=$(render "$pages/$tool.1.gz")
  has_sections "$tool.1" "$text" NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "EXIT STATUS" "SEE ALSO"
  grep -q '^ *130 ' <<<"$text" || { echo "$tool.1 does not give exit status 130"; exit 1; }
  # Its --help's °C and µs, not question marks.
  if grep -q '??' <<<"$text"; then echo "$tool.1 lost its non-ASCII characters"; exit 1; fi
done
echo "pellucam.8, pellucam-pc.1, pellucam-uc-sim.1: every section, no warning"
