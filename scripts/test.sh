#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build (with
# a check that each source file compiles on its own), the run command under a
# virtual display, then
# ASan/UBSan over everything, widgets and the program included, then
# ThreadSanitizer over the threaded parts (transport, client, server, the
# bridge to the widgets, the end-to-end widget tests and the program), then a
# short run of every fuzz target over its seed corpus (libFuzzer) in the
# ASan tree, which is built with clang.
# Each stage builds only what it runs, with Ninja; each one's wall-clock and
# processor time is printed at the end. ctest runs each test suite in one
# process (cmake/VesperinDeps.cmake).
#
# VESPERIN_JOBS: parallel compile and test jobs (default: the processor count).
# VESPERIN_STAGES: the stages to run (default: "normal run asan tsan fuzz"; run
# needs the normal tree, fuzz the asan tree).
# VESPERIN_TEST_TIMEOUT_SCALE: one factor for every wait's ceiling in the tests
# (default: from the sanitizer and the machine's load; tests/common/Timeouts.h).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${VESPERIN_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"
# Sanitizer reports must fail the run. intercept_tls_get_addr=0: the leak
# checker's runtime guesses the C library's layout of dynamic TLS blocks from
# their addresses and, on this one, sometimes takes an offset for a block and
# crashes in its own scan at exit ("Tracer caught signal 11"), by memory
# layout alone; without the interception it does not track those blocks.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

timings=()
run_start=$(date +%s)
stage_start=0
stage_cpu=0
stage_name=""
# Processor time (user + system, in seconds) of every finished command so far:
# on a shared machine this, not the wall clock, says what a stage costs.
cpu_now() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / hz }' /proc/$$/stat; }
mmss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
begin() {
  stage_name=$1
  stage_start=$(date +%s)
  stage_cpu=$(cpu_now)
  echo "== $stage_name"
}
end() {
  local took=$(( $(date +%s) - stage_start ))
  local cpu=$(( $(cpu_now) - stage_cpu ))
  timings+=("$(printf '%-10s %7s %9s' "$stage_name" "$(mmss $took)" "$(mmss $cpu)")")
  echo "== $stage_name took $(mmss $took) (processor time $(mmss $cpu))"
}
summary() {
  local status=$?
  local took=$(( $(date +%s) - run_start ))
  echo "== stage times (min:s)     wall processor"
  for t in "${timings[@]}"; do echo "   $t"; done
  echo "   $(printf '%-10s %7s %9s' total "$(mmss $took)" "$(mmss "$(cpu_now)")")"
  exit $status
}
trap summary EXIT

stages=" ${VESPERIN_STAGES:-normal run asan tsan fuzz} "
wanted() { [[ $stages == *" $1 "* ]]; }

if wanted normal; then
begin "normal"
# The benchmarks are built here, so that they keep compiling; no stage runs them.
bash scripts/configure.sh normal
cmake --build build -j "$jobs"
# The trees are unity builds, which hide a file's missing include when a
# neighbour in its batch has it: each of the program's files is also checked alone.
python3 scripts/compile-alone.py build --jobs "$jobs" --compiler clang++ \
  --under security --under platform --under net --under model --under transport \
  --under storage --under client --under ui --under app
ctest --test-dir build --output-on-failure -j "$jobs"
end
fi

if wanted run; then
begin "run"
# The README's run command as a newcomer runs it, in the normal tree.
bash scripts/check-run.sh
end
fi

if wanted asan; then
begin "asan"
# Everything, widgets and the program included.
bash scripts/configure.sh asan
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE fuzz
end
fi

if wanted tsan; then
begin "tsan"
# The tests labelled tsan: the threaded libraries, the bridge that posts the
# client's reports to the GUI thread, the end-to-end widget tests and the program.
bash scripts/configure.sh tsan
cmake --build build-tsan -j "$jobs" --target vesperin_tsan_tests
# Left out: the layout sweeps of the conversation screen, one thread measuring
# widgets at every width and scale, and the store's crash roads, child processes
# killed at every step of a save (the longest tests here, nothing to race; the
# save thread's races have tests of their own).
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan --no-tests=error \
  -E '^(ui_conversation_tests\.(FilesLayout|BubbleSize|BubbleSizeScaled)|storage_tests\.Roads/UnreadHistoryTest)$'
end
fi

if wanted fuzz; then
begin "fuzz"
# A fixed number of runs of each target over its seed corpus; the targets are
# a few files linked against the ASan tree's libraries.
cmake --build build-asan -j "$jobs" --target vesperin_fuzz_targets
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L fuzz --no-tests=error
end
fi

echo "== all tests passed"
