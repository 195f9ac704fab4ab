#!/bin/bash
# Makes sure a Firebird 3 server listens on 127.0.0.1:3050 for the central-database tests.
# Starts it (as the firebird user, under fbguard) when nothing answers there yet; several
# test processes may call this at once, so the check and the start run under one lock.
# The server is left running for the tests that follow; it is stopped by nobody here.
# Exit 0 when the server answers; otherwise a message on stderr and exit 1.
set -u

port=3050
lock=/run/lock/ziv-firebird-start.lock
deadline_seconds=${ZIV_FB_START_TIMEOUT:-60}

mkdir -p "$(dirname "$lock")"
exec 9>"$lock"
if ! flock -w "$deadline_seconds" 9; then
  echo "fbserver_start: could not take the start lock $lock within ${deadline_seconds}s" >&2
  exit 1
fi

port_open() {
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null
}

if port_open; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "fbserver_start: no Firebird server on 127.0.0.1:$port and not root, cannot start one" >&2
  exit 1
fi
if [ ! -x /usr/sbin/fbguard ]; then
  echo "fbserver_start: /usr/sbin/fbguard missing (install firebird3.0-server)" >&2
  exit 1
fi
if ! getent passwd firebird >/dev/null; then
  echo "fbserver_start: no user firebird (install firebird3.0-server)" >&2
  exit 1
fi

mkdir -p /run/firebird3.0 && chown firebird:firebird /run/firebird3.0
# fbguard keeps the server alive; it does not inherit our lock descriptor.
su -s /bin/sh firebird -c '/usr/sbin/fbguard -daemon -forever' 9>&- </dev/null >/dev/null 2>&1

start=$(date +%s)
while ! port_open; do
  if [ $(( $(date +%s) - start )) -ge "$deadline_seconds" ]; then
    echo "fbserver_start: Firebird did not answer on 127.0.0.1:$port within ${deadline_seconds}s" >&2
    exit 1
  fi
  sleep 0.1
done
exit 0
