# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts that start a private bus shaped like the system bus
# and a service on it (stand-in/with-stand-in, bench/run).
#
# start_ready NAME SECONDS COMMAND...: starts COMMAND in the background with
#   its standard output in a file of $bus_dir and waits until it has printed
#   its ready line (whatever it prints first). Fails at once, saying so, when
#   the process has died, and after SECONDS when it is still not ready.
# start_bus [PREFIX...]: starts dbus-daemon (behind PREFIX, e.g. taskset)
#   with $bus_config, listening in $bus_dir; sets bus_address.
# stop_started: stops what was started, last first, and waits for it.
#
# The caller sets bus_dir, a directory of its own. bus_config defaults to
# the system bus's shape for root, and that shape with the service's name
# open to any owner (developer-bus.conf) for everybody else.

bus_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ -z "${bus_config:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then bus_config=$bus_here/system-bus.conf
  else bus_config=$bus_here/developer-bus.conf; fi
fi
started_pids=()

start_ready() {
  local name=$1 seconds=$2
  shift 2
  # shellcheck disable=SC2154 # bus_dir is the sourcing script's
  local ready=$bus_dir/$name.ready
  rm -f "$ready"
  "$@" >"$ready" &
  started_pids+=($!)
  local pid=$! tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    [ -s "$ready" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      [ -s "$ready" ] && return 0
      echo "$name exited before it was ready" >&2
      return 1
    fi
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "$name was not ready after $seconds s" >&2
  return 1
}

start_bus() {
  bus_address=unix:path=$bus_dir/bus
  start_ready dbus-daemon 60 "$@" dbus-daemon --config-file="$bus_config" \
    --address="$bus_address" --nofork --print-address=1
}

stop_started() {
  local i
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
    kill "${started_pids[i]}" 2>/dev/null || true
    wait "${started_pids[i]}" 2>/dev/null || true
  done
  started_pids=()
}
