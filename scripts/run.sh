#!/usr/bin/env bash
# Installs what is needed, builds the program and the test server, starts the
# server on loopback and the messenger pointed at it.
#
#   bash scripts/run.sh           the server and the first user's program
#   bash scripts/run.sh second    a second user's program against the running
#                                 server (its own working directory and home)
#
# It builds in the normal test stage's tree (build/), only the two programs
# it starts, so either command reuses what the other built.
set -euo pipefail
cd "$(dirname "$0")/.."

port="${VESPERIN_PORT:-8080}"
role="${1:-first}"
case "$role" in
  first | second) ;;
  *) echo "usage: bash scripts/run.sh [second]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
# A tree already configured (by the test command, say) is only built: its
# build files run cmake again themselves when a CMakeLists.txt changed.
if ! { [ -f build/CMakeCache.txt ] && { [ -f build/build.ninja ] || [ -f build/Makefile ]; }; }; then
  bash scripts/configure.sh normal
fi
cmake --build build -j "${VESPERIN_JOBS:-$(nproc)}" --target vesperin vesperin_test_server

# Each user's program keeps its profile, history and downloads under its own
# working directory and home, and its single-instance guard under its own
# runtime folder, so two users can run side by side on one machine.
start_program() {
  local folder="$1"
  mkdir -p "$folder/home" "$folder/tmp" "$folder/run"
  chmod 700 "$folder/run"
  (cd "$folder" &&
    HOME="$PWD/home" TMPDIR="$PWD/tmp" XDG_RUNTIME_DIR="$PWD/run" \
    VESPERIN_HOST=127.0.0.1 VESPERIN_PORT="$port" \
    VESPERIN_TRUSTED_PUBLISHER_KEY_FILE="$OLDPWD/build/publisher-key.txt" \
    "$OLDPWD/build/app/vesperin")
}

if [ "$role" = "second" ]; then
  start_program build/run-second
  exit 0
fi

server=build/tests/server/vesperin_test_server
data="${VESPERIN_SERVER_DATA:-$PWD/build/server-data.db}"

# The server reads its commands (help, list, announce, update, drop, quit)
# from standard input; here it runs in the background for the program.
"$server" --host 127.0.0.1 --port "$port" --db "$data" --publisher-key-out build/publisher-key.txt \
  < /dev/null > build/server.log 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true; wait $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "listening on" build/server.log 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat build/server.log; exit 1; }
  sleep 0.1
done
grep -q "listening on" build/server.log || { echo "The test server did not start:"; cat build/server.log; exit 1; }
echo "Test server on 127.0.0.1:$port (log: build/server.log)."
echo "A second user: in another terminal, bash scripts/run.sh second"
start_program build/run
