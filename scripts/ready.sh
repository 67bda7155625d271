# Sourced by the scripts that start a bus or a service in the background.
#
# wait_ready FILE PID SECONDS NAME: waits until FILE holds the ready line of
# process PID (whatever it prints first). Fails at once, saying so, when the
# process has died, and after SECONDS when it is still not ready.
wait_ready() {
  local file=$1 pid=$2 seconds=$3 name=$4
  local tries=$((seconds * 20))
  while [ "$tries" -gt 0 ]; do
    [ -s "$file" ] && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      [ -s "$file" ] && return 0
      echo "$name exited before it was ready" >&2
      return 1
    fi
    sleep 0.05
    tries=$((tries - 1))
  done
  echo "$name was not ready after $seconds s" >&2
  return 1
}
