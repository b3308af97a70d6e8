#!/usr/bin/env bash
# Usage: tools/streamed.sh PATTERN LOG COMMAND...
# Runs COMMAND with its output into the file LOG and, while it runs, prints
# the complete lines of LOG that match the extended regular expression
# PATTERN (indented), and a line with the time so far after 50 seconds
# without one, so that a long step (a compilation, R CMD check) never goes
# quiet for a minute. Exits with the command's status.
set -uo pipefail
pattern=$1
log=$2
shift 2
"$@" >"$log" 2>&1 &
pid=$!
shown=0
quiet=0
while :; do
  running=1
  kill -0 "$pid" 2>/dev/null || running=0
  complete=$(wc -l <"$log")
  if [ "$complete" -gt "$shown" ]; then
    new=$(sed -n "$((shown + 1)),${complete}p" "$log" | grep -E "$pattern")
    shown=$complete
    if [ -n "$new" ]; then printf '%s\n' "$new" | sed 's/^/    /'; quiet=0; fi
  fi
  [ "$running" -eq 1 ] || break
  sleep 2
  quiet=$((quiet + 2))
  if [ "$quiet" -ge 50 ]; then
    # A step of R CMD build or check under way is the log's last line, still
    # without its result ("* checking ... ...").
    step=$(tail -n 1 "$log" | sed -n 's/^\* \(.*\) \.\.\.$/: \1/p')
    echo "    ... still running${step} (${SECONDS} s so far)"
    quiet=0
  fi
done
wait "$pid"
