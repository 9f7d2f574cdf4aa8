#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   ./test.sh           normal build + address/undefined sanitizer build + thread sanitizer build
#   ./test.sh --quick   normal build only
set -euo pipefail
cd "$(dirname "$0")"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

# Only Sources/Platform/ speaks to the operating system directly: no other source includes a POSIX or
# X11 header. (Tests, benchmarks and build tools may.)
system_headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](unistd\.h|fcntl\.h|pthread\.h|sys/|dirent\.h|dlfcn\.h|X11/|pwd\.h|sched\.h|poll\.h|semaphore\.h|link\.h)'
offenders=$(grep -rlE "$system_headers" Sources | grep -v '^Sources/Platform/' || true)
if [ -n "$offenders" ]; then
  echo "These sources include system headers; move the calls into Sources/Platform/:" >&2
  echo "$offenders" | sed 's/^/  /' >&2
  exit 1
fi

. tools/packages.sh
qor_install_packages

# QOR_JOBS: how many compiles and tests run at once (default: the processor count), for a run on a
# machine shared with other work.
jobs=${QOR_JOBS:-$(nproc)}

# A virtual display for the window tests (label x11), on a free display number; stopped by its pid when
# this script ends. Without Xvfb those cases skip themselves. Its second screen has a 16-bit visual, where
# the pixels are converted while painting.
xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; return 0; }
trap stop_xvfb EXIT
if command -v Xvfb >/dev/null; then
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -screen 1 320x240x16 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ -s "$display_file" ]; then
    export DISPLAY=":$(head -n1 "$display_file")"
  else
    echo "Xvfb did not start: the x11 tests skip themselves." >&2
    stop_xvfb
    xvfb_pid=""
    unset DISPLAY
  fi
  rm -f "$display_file"
else
  unset DISPLAY
fi

# Each stage's time, so that a slow one shows in the log: its wall time and its processor time (user +
# system of every command it ran and waited for). The processor time hardly depends on how many
# cores ran the stage (a stage that keeps two cores busy takes about half of it on two), but it grows
# on a crowded machine: compare it with a run at a like load (docs/build-cost.md).
tick=$(getconf CLK_TCK)
cpu_seconds() { awk -v tick="$tick" '{ sub(/^.*\) /, ""); printf "%d", ($14 + $15) / tick }' "/proc/$$/stat"; }
stage_start=$SECONDS
stage_cpu=$(cpu_seconds)
stage_done() {
  local cpu
  cpu=$(cpu_seconds)
  echo "== $1: $((SECONDS - stage_start)) s, processor $((cpu - stage_cpu)) s (total $SECONDS s)"
  stage_start=$SECONDS
  stage_cpu=$cpu
}

# run_tests <ctest args...>: ctest, then the ten slowest tests of the run (seconds, name), so that a
# test nearing its time limit shows in the log. One test more than there are cores: many tests wait for
# part of their time (for the display, a window manager and its windows, an audio thread paced by the
# clock, a child process), and the extra one takes the core they leave idle.
run_tests() {
  local log rc=0
  log=$(mktemp)
  ctest -j "$((jobs + 1))" "$@" 2>&1 | tee "$log" || rc=$?
  echo "The ten slowest tests:"
  sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" | sort -rn |
    awk 'NR <= 10 { printf "  %8.2f s  %s\n", $1, $2 }'
  rm -f "$log"
  return $rc
}

# One compile more than there are cores: a core that waits for a link or a file is kept busy (a clang
# compile of a test batch under the sanitizers peaks below 1 GiB).
build() { # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$((jobs + 1))"
}

# The benchmarks are only checked to compile and link here (unoptimised); they are never run by ctest.
# Each test program runs whole here, as under the address sanitizer (a CTest test per program and part:
# about a fifth less processor time than a process per case); the thread-sanitizer stage keeps a process
# per case. Debug information: none in this build (a failing case reports its file and line itself, and nothing
# here reads a backtrace); the sanitizer builds below keep line tables for their reports. See
# cmake/DebugInfo.cmake.
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_BENCH_CHECK_ONLY=ON -DQOR_DEBUG_INFO=none \
  -DQOR_TEST_WHOLE_PROGRAMS=ON
stage_done "normal build"
run_tests --test-dir build -LE slow --output-on-failure --timeout 300
stage_done "normal tests"

if [ $quick = 0 ]; then
  # Every test, and the fuzz targets, under address + undefined behaviour sanitizers.
  # Built with clang so that the libFuzzer targets join it; they run a bounded number of iterations.
  CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=address \
    -DQOR_BUILD_BENCH=OFF -DQOR_BUILD_FUZZ=ON -DQOR_DEBUG_INFO=lines
  stage_done "address-sanitizer build"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests --test-dir build-asan -LE slow --output-on-failure --timeout 600
  stage_done "address-sanitizer tests"
  # The tests where threads meet under the thread sanitizer.
  # Only the programs with "Threads" in their name are built and run here.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=thread -DQOR_BUILD_BENCH=OFF \
    -DQOR_DEBUG_INFO=lines >/dev/null
  tsan_targets=$(ninja -C build-tsan -t targets all | sed -n 's/^\([a-z]*_[A-Za-z0-9]*Threads[A-Za-z0-9]*\): phony$/\1/p')
  cmake --build build-tsan -j "$((jobs + 1))" --target $tsan_targets
  stage_done "thread-sanitizer build"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests --test-dir build-tsan -L threads -LE slow --output-on-failure --timeout 600
  stage_done "thread-sanitizer tests"
fi
echo "All tests passed."
