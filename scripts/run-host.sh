#!/bin/sh
# Starts ruza on this machine: its own run directory, its own IPC namespace with the queue
# depth limit raised, and the simulated watchdog reader beside it, as on the board. Stop it with
# Ctrl-C (or kill the process).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/host/ruza"
RUZA_ROOT=${RUZA_ROOT:-$(mktemp -d /tmp/ruza-run.XXXXXX)}
export RUZA_ROOT
echo "ruza: run directory $RUZA_ROOT"
# The run is the caller's own: it keeps the caller's user, who owns the run directory (the
# launcher would otherwise run it as a test user of its own).
RUZA_TEST_AS_ROOT=1
export RUZA_TEST_AS_ROOT
"$top/build/host/ruza-watchdog" &
watchdog=$!
trap 'kill $watchdog 2>/dev/null' EXIT INT TERM
# The program opens the watchdog FIFO once at start: wait until the reader has made it.
n=0
while [ ! -p "$RUZA_ROOT/tmp/watchdog-pipe" ] && [ $n -lt 50 ]; do
  sleep 0.1
  n=$((n + 1))
done
"$top/tests/support/ns-launch.sh" --no-net "$bin"
