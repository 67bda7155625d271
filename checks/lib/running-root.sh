# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced after debian-root.sh and assert.sh by the stages that run a copy
# of a clean Debian root as a system and test in it: booted with
# systemd-nspawn, systemd as its PID 1, or started as a device without
# systemd starts. One system runs at a time; it is killed at exit.
#
# root_boot COPY BUS: boots COPY with BUS (dbus-daemon or dbus-broker) as
#   the system bus and waits until systemd says the system is running.
# root_start_without_systemd COPY: runs COPY as a device without systemd
#   does, in a PID namespace of its own, whose PID 1 is a shell, with /proc
#   and an empty /run of its own, and the system bus started by its init
#   script (/etc/init.d/dbus: dbus-daemon --system, which starts a service
#   itself, through its launch helper).
#   Both fail, saying why, when the system does not come up; both set
#   root_system (its name: "systemd with dbus-daemon", ...), root_init
#   (systemd or none) and root_bus (dbus-daemon or dbus-broker).
# root_stop [kill]: halts the system (kills it without systemd), or kills it
#   at once (as when a run is cut short), and waits for it; keeps its
#   console's output in root_log_dir, when the stage sets it, as
#   "SYSTEM.console".
# root_exec COMMAND...: runs COMMAND as root in the running system, in its
#   namespaces and its root, with nothing of this machine's environment
#   (but G_DEBUG=fatal-criticals).
# root_exec_as WHO COMMAND...: runs COMMAND in the system as WHO (root or a
#   user of the root), stopped after 60 s; root_exec_as_user: as root_user
#   (the stage's ordinary user, made in the copy with useradd).
# root_run_as WHO COMMAND... / root_run_as_user COMMAND...: the same, its
#   standard output in $root_run_stdout and its standard error in
#   $root_run_stderr; sets root_run_status and root_run_ms (its time in
#   milliseconds), and prints its line of the stage's table (case, status,
#   time, first line of standard error).
# root_bus_call METHOD ARG...: a method of the bus itself, called by root.
# root_bus_runs / root_bus_runs_not: whether the system bus answers on its
#   socket.
# root_bus_start: starts the system bus (with systemd, its socket and
#   service; without, by its init script, after what a killed bus left).
# root_name_pid NAME: the process that owns the bus name NAME, nothing when
#   none.
# root_name_owner NAME: its program and user ("PROGRAM, run by USER"), or
#   none.
# root_name_is_free NAME: nothing owns NAME.
# root_unit_state UNIT: what systemctl is-active says of UNIT.
# root_wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; fails
#   when it has not after SECONDS. The stages' limits are far above the
#   time anything takes, also on busy cores: reaching one is a failure.
#
# Every function runs under set -e: call them as commands (or through
# assert.sh's cases), never as the condition of an if or beside || or &&,
# where bash ignores set -e in them (root_bus_runs, root_name_is_free and
# the like are conditions themselves).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "${BASH_SOURCE[0]}: sourced by a script, not run" >&2; exit 2; }


root_system='' root_init='' root_bus='' root_user='' root_log_dir=''
root_run_status='' root_run_ms=''
# The process that runs the system (systemd-nspawn, or unshare without
# systemd) and the system's PID 1.
root_container='' root_leader=''
root_dir=$(mktemp -d)
at_exit rm -rf "$root_dir"
root_run_stdout=$root_dir/stdout
root_run_stderr=$root_dir/stderr
# Registered once a system runs, so that it stops before its copy goes.
root_stop_registered=''

root_wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.05
  done
}

# root_alive PID: PID runs (a child that has ended but is not yet reaped
# does not).
root_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
root_ended() { ! root_alive "$1"; }

# root_leader_is NAME [ROOT]: the system's PID 1 runs: the child NAME of
# systemd-nspawn or unshare, once it runs with ROOT as its root directory,
# if given; sets root_leader.
root_leader_is() {
  local pid
  root_alive "$root_container" && pid=$(pgrep -P "$root_container" -x "$1") &&
    { [ $# -lt 2 ] || [ "$(readlink "/proc/$pid/root")" = "$2" ]; } && root_leader=$pid
}

# root_running INIT BUS NAME COMMAND...: COMMAND, in the background, runs
# the system; its output in the system's console file.
root_running() {
  # shellcheck disable=SC2034 # for the stage
  root_init=$1 root_bus=$2 root_system=$3
  shift 3
  if [ -z "$root_stop_registered" ]; then
    at_exit root_stop kill
    root_stop_registered=1
  fi
  setsid "$@" >"$root_dir/console" 2>&1 </dev/null &
  root_container=$!
}

root_boot() {
  local copy=$1 bus=$2 state='' runs
  if [ "$bus" = dbus-broker ]; then
    chroot "$copy" systemctl --quiet enable dbus-broker.service
  else
    chroot "$copy" systemctl --quiet disable dbus-broker.service
  fi
  assert_say "booting the root with $bus as the system bus"
  root_running systemd "$bus" "systemd with $bus" \
    systemd-nspawn -D "$copy" -b --register=no --keep-unit --console=passive
  # The container's PID 1 is systemd-nspawn's child, once it runs systemd;
  # systemctl answers once systemd listens on its own socket.
  if root_wait_until 60 root_leader_is systemd &&
    root_wait_until 60 root_exec test -S /run/systemd/private; then
    state=$(root_exec timeout 120 systemctl is-system-running --wait || true)
  fi
  if [ "$state" != running ]; then
    tail -n 30 "$root_dir/console" >&2
    [ -z "$root_leader" ] || root_exec systemctl --failed --no-pager >&2 || true
    assert_say "the root did not boot with $bus (${state:-no systemd})"
    return 1
  fi
  # dbus.service is the system bus, whichever runs it.
  runs=$(root_exec systemctl show --property=Id --value dbus.service)
  case $bus:$runs in
    dbus-daemon:dbus.service | dbus-broker:dbus-broker.service) ;;
    *) assert_say "the system bus is $runs, not $bus"; return 1 ;;
  esac
}

root_start_without_systemd() {
  local copy=$1
  assert_say "the root without systemd, the system bus started by its init script"
  # shellcheck disable=SC2016 # for the shells that unshare runs
  root_running none dbus-daemon 'dbus-daemon without systemd' \
    unshare --pid --fork --kill-child --mount-proc="$copy/proc" sh -c \
    'mount -t tmpfs -o mode=755 run "$0/run" && exec chroot "$0" sh -c "sleep infinity & wait"' "$copy"
  if ! root_wait_until 60 root_leader_is sh "$copy" ||
    ! root_exec /etc/init.d/dbus start >>"$root_dir/console" 2>&1 ||
    ! root_wait_until 60 root_exec test -S /run/dbus/system_bus_socket; then
    cat "$root_dir/console" >&2
    assert_say "the system bus did not start without systemd"
    return 1
  fi
}

# systemd-nspawn halts the system on SIGTERM; SIGKILL to its PID 1 ends
# every process in it, and systemd-nspawn or unshare exits. Killed too when
# still there after 30 s.
root_stop() {
  [ -n "$root_container" ] || return 0
  if { [ "${1:-}" = kill ] || [ "$root_init" = none ]; } && [ -n "$root_leader" ]; then
    kill -KILL "$root_leader" 2>/dev/null || true
  else kill -TERM "$root_container" 2>/dev/null || true; fi
  if ! root_wait_until 30 root_ended "$root_container"; then
    assert_say "the system did not stop in 30 s; killing it"
    [ -z "$root_leader" ] || kill -KILL "$root_leader" 2>/dev/null || true
    kill -KILL "$root_container" 2>/dev/null || true
  fi
  wait "$root_container" 2>/dev/null || true
  [ -z "$root_log_dir" ] || cp "$root_dir/console" "$root_log_dir/$root_system.console" || true
  root_container='' root_leader=''
}

root_exec() {
  # shellcheck disable=SC2154 # debian-root.sh's
  nsenter -t "$root_leader" -a -r -w "${debian_root_clean_env[@]}" G_DEBUG=fatal-criticals "$@"
}

# In the background, so that a signal to the stage is handled at once.
root_exec_as() {
  local who=$1 home=/home/$1
  shift
  [ "$who" != root ] || home=/root
  root_exec timeout 60 setpriv --reuid="$who" --regid="$who" --init-groups \
    env HOME="$home" USER="$who" LOGNAME="$who" "$@" &
  wait $!
}
root_exec_as_user() { root_exec_as "$root_user" "$@"; }

root_run_as() {
  local started ended
  root_run_status=0
  started=$(date +%s%N)
  root_exec_as "$@" >"$root_run_stdout" 2>"$root_run_stderr" || root_run_status=$?
  ended=$(date +%s%N)
  root_run_ms=$(((ended - started) / 1000000))
  # shellcheck disable=SC2154 # assert.sh's
  printf '%-55s | %d | %2d.%02d s | %s\n' "$assert_case" "$root_run_status" \
    $((root_run_ms / 1000)) $((root_run_ms % 1000 / 10)) "$(head -n 1 "$root_run_stderr")"
}
root_run_as_user() { root_run_as "$root_user" "$@"; }

root_bus_call() {
  root_exec gdbus call --system --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$1" "${@:2}"
}
root_bus_runs() { root_exec test -S /run/dbus/system_bus_socket && root_bus_call GetId >/dev/null 2>&1; }
root_bus_runs_not() { ! root_bus_runs; }

root_bus_start() {
  if [ "$root_init" = systemd ]; then
    root_exec systemctl start dbus.socket dbus.service
  else
    # What a killed bus left would stop it from starting.
    root_exec rm -f /run/dbus/pid /run/dbus/system_bus_socket
    root_exec /etc/init.d/dbus start >/dev/null
  fi
  root_wait_until 30 root_bus_runs
}

root_name_pid() {
  { root_bus_call GetConnectionUnixProcessID "$1" 2>/dev/null || true; } |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
root_name_owner() {
  local pid
  pid=$(root_name_pid "$1")
  if [ -z "$pid" ]; then echo none; return; fi
  echo "$(root_exec readlink "/proc/$pid/exe"), run by $(root_exec stat -c %U "/proc/$pid")"
}
root_name_is_free() { [ -z "$(root_name_pid "$1")" ]; }

root_unit_state() { root_exec systemctl is-active "$1" || true; }
