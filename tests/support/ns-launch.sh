#!/bin/sh
# Runs one test process in its own IPC namespace with the queue depth limit raised, so that
# parallel tests never share POSIX queue names and the host limit of 10 is never in the way.
if [ "$(id -u)" = 0 ] && unshare --ipc true 2>/dev/null; then
  exec unshare --ipc sh -c 'echo 256 > /proc/sys/fs/mqueue/msg_max 2>/dev/null; ulimit -q unlimited 2>/dev/null; exec "$@"' sh "$@"
fi
RUZA_NO_IPC_NAMESPACE=1
export RUZA_NO_IPC_NAMESPACE
exec "$@"
