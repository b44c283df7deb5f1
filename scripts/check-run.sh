#!/usr/bin/env bash
# Runs the README's run command as a user would, under a virtual display:
# `bash scripts/run.sh` must bring up the main window against its test
# server, `bash scripts/run.sh second` a second one; both programs are then
# closed as the desktop closes them (SIGTERM, which closes the window with a
# final save), must exit with 0, and the test server must stop with the first.
# A window that does not come up fails the check with the programs' logs.
#
# VESPERIN_TEST_TIMEOUT_SCALE stretches the waits, as in the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scale=${VESPERIN_TEST_TIMEOUT_SCALE:-1}
wait_for_window_s=$((120 * scale))
wait_for_exit_s=$((60 * scale))

work=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run_pids=()

cleanup() {
  local status=$?
  for p in "${run_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -f "vesperin_test_server --host 127.0.0.1 --port $port " 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ $status -ne 0 ]; then
    for f in "$work"/*.log build/server.log; do
      [ -f "$f" ] && { echo "---- $f"; tail -n 80 "$f"; }
    done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

fail() { echo "check-run: $*" >&2; exit 1; }

# A display of its own; Xvfb writes the number it took to the descriptor.
exec 9> "$work/display"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM

# The program whose working directory is $1 (build/run or build/run-second).
program_in() {
  local want
  want=$(readlink -f "$1")
  for p in $(pgrep -f "$PWD/build/app/vesperin\$" || true); do
    [ "$(readlink -f "/proc/$p/cwd" 2>/dev/null)" = "$want" ] && { echo "$p"; return; }
  done
}

# Waits until the program in folder $1 shows a visible window named "Vesperin".
wait_for_window() {
  local folder=$1 log=$2 deadline=$((SECONDS + wait_for_window_s)) pid
  while [ $SECONDS -lt $deadline ]; do
    pid=$(program_in "$folder")
    if [ -n "$pid" ]; then
      for w in $(xdotool search --onlyvisible --name '^Vesperin$' 2>/dev/null || true); do
        [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$pid" ] && { echo "$pid"; return; }
      done
    fi
    for p in "${run_pids[@]}"; do
      kill -0 "$p" 2>/dev/null || { wait "$p" || true; fail "the run command ended early (log: $log)"; }
    done
    sleep 0.5
  done
  fail "no window from the program in $folder within ${wait_for_window_s} s"
}

# Waits for the run command $1 to end; it must end with 0.
wait_for_exit() {
  local pid=$1 log=$2 deadline=$((SECONDS + wait_for_exit_s)) status=0
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the run command did not end within ${wait_for_exit_s} s (log: $log)"
  wait "$pid" || status=$?
  [ $status -eq 0 ] || fail "the run command ended with $status (log: $log)"
}

rm -rf build/run build/run-second
export VESPERIN_PORT=$port VESPERIN_SERVER_DATA="$work/server-data.db"

bash scripts/run.sh > "$work/first.log" 2>&1 &
run_pids+=($!)
first=$(wait_for_window build/run "$work/first.log")
echo "check-run: the first program's window is up (pid $first, server on port $port)"

bash scripts/run.sh second > "$work/second.log" 2>&1 &
run_pids+=($!)
second=$(wait_for_window build/run-second "$work/second.log")
echo "check-run: the second program's window is up (pid $second)"

kill -TERM "$second"
wait_for_exit "${run_pids[1]}" "$work/second.log"
kill -TERM "$first"
wait_for_exit "${run_pids[0]}" "$work/first.log"
if pgrep -f "vesperin_test_server --host 127.0.0.1 --port $port " > /dev/null; then
  fail "the test server still runs after the first program closed"
fi
echo "check-run: both programs closed cleanly and the test server stopped"
