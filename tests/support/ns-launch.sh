#!/bin/sh
# Runs one process in its own IPC namespace with the queue depth limit raised, so that parallel
# tests never share POSIX queue names and the host limit of 10 is never in the way. Unless
# --no-net is given, it also gets its own network namespace with only loopback up, so tests can
# use fixed ports side by side.
net=1
if [ "$1" = "--no-net" ]; then
  net=0
  shift
fi
if [ "$(id -u)" = 0 ] && unshare --ipc true 2>/dev/null; then
  # The queue byte limit counts every queue of the user across all parallel tests. Where the
  # process may raise it (CAP_SYS_RESOURCE) prlimit does; elsewhere ctest's queue budget
  # (tests/queue-budget.json) keeps the parallel cases within it. sh has no ulimit -q.
  setup='echo 256 > /proc/sys/fs/mqueue/msg_max 2>/dev/null; prlimit --pid $$ --msgqueue=unlimited 2>/dev/null'
  if [ "$net" = 1 ] && unshare --ipc --net sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare --ipc --net sh -c "ip link set lo up; $setup; exec \"\$@\"" sh "$@"
  fi
  exec unshare --ipc sh -c "$setup; exec \"\$@\"" sh "$@"
fi
RUZA_NO_IPC_NAMESPACE=1
export RUZA_NO_IPC_NAMESPACE
exec "$@"
