#!/usr/bin/env bash
# Installs what is needed, builds, starts the test server on loopback and the
# messenger pointed at it. Until the program exists it builds what there is.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

server=build/tests/server/vesperin_test_server
program=build/app/vesperin
port="${VESPERIN_PORT:-8080}"
data="${VESPERIN_SERVER_DATA:-$PWD/build/server-data.db}"

if [ ! -x "$program" ]; then
  echo "The messenger's window is not built yet; starting the test server alone on 127.0.0.1:$port."
  echo "Type 'help' for its commands, 'quit' to stop it."
  exec "$server" --host 127.0.0.1 --port "$port" --db "$data" --publisher-key-out build/publisher-key.txt
fi

"$server" --host 127.0.0.1 --port "$port" --db "$data" --publisher-key-out build/publisher-key.txt &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
sleep 1
mkdir -p build/run
cd build/run
VESPERIN_HOST=127.0.0.1 VESPERIN_PORT="$port" \
  VESPERIN_TRUSTED_PUBLISHER_KEY_FILE="$PWD/../publisher-key.txt" \
  "../app/vesperin"
