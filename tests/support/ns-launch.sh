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
  # The kernel's queue byte limit is one budget per user across every namespace. Each test runs
  # as a user of its own (derived from the launcher's pid), so parallel tests, and parallel test
  # runs, never share it.
  setup='echo 256 > /proc/sys/fs/mqueue/msg_max 2>/dev/null'
  run='exec "$@"'
  if [ -z "${RUZA_TEST_AS_ROOT:-}" ] && command -v setpriv >/dev/null 2>&1; then
    id=$((200000 + $$))
    run="exec setpriv --reuid=$id --regid=$id --clear-groups --inh-caps=+sys_nice --ambient-caps=+sys_nice \"\$@\""
  fi
  if [ "$net" = 1 ] && unshare --ipc --net sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare --ipc --net sh -c "ip link set lo up; $setup; $run" sh "$@"
  fi
  exec unshare --ipc sh -c "$setup; $run" sh "$@"
fi
RUZA_NO_IPC_NAMESPACE=1
export RUZA_NO_IPC_NAMESPACE
exec "$@"
