#!/usr/bin/env bash
# Regenerates the reference pictures under tests/UI/Golden/ from what the current tree draws:
#   tools/update-goldens.sh            builds what the picture cases need in build/ (configured first
#                                      when it is not), runs those cases, and copies every picture that
#                                      differs from its reference (or has none) over the reference
#   BUILD=<dir> tools/update-goldens.sh   the same in another build folder
# The picture cases write what they drew to <build>/tests/UI/golden-actual/ when it differs from the
# reference; this script starts from an empty folder there, so only this run's pictures are copied.
# The cases that take screenshots need a display: without DISPLAY an Xvfb of the script's own is started
# (and stopped by its pid at the end). Look at every changed picture before committing it
# (git status tests/UI/Golden): a changed reference is reviewed like a change of code.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
golden=tests/UI/Golden
actual=$build/tests/UI/golden-actual
# The programs with picture cases, and the cases (GoogleTest filters) that compare with a reference.
programs=(ui_ViewsTest ui_CurveTest ui_AssemblyTest)
filter='*Golden*:*Screenshot*'

if [ ! -f "$build/build.ninja" ]; then
  . tools/packages.sh
  qor_install_packages
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_BENCH_CHECK_ONLY=ON >/dev/null
fi
known=$(ninja -C "$build" -t targets all)
targets=()
for program in "${programs[@]}"; do
  if grep -q "^$program:" <<<"$known"; then
    targets+=("$program")
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "update-goldens: no program with picture cases in $build" >&2
  exit 1
fi
# The screenshot cases run the plug-in and the command-line host.
ninja -C "$build" -j "$jobs" "${targets[@]}" TessarinGEQ vsthost

xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; return 0; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v Xvfb >/dev/null; then
    echo "update-goldens: no DISPLAY and no Xvfb: the screenshot cases cannot run" >&2
    exit 1
  fi
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    rm -f "$display_file"
    echo "update-goldens: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
fi

rm -rf "$actual"
for program in "${targets[@]}"; do
  # A case fails when its picture differs: that is what this script is for, so failures are expected.
  # Each program makes a home folder of its own (started by hand, see tests/TestHome.h).
  "$build/tests/UI/$program" --gtest_filter="$filter" --gtest_brief=1 || true
done

if [ ! -d "$actual" ] || [ -z "$(ls -A "$actual")" ]; then
  echo "update-goldens: every picture matches its reference"
  exit 0
fi
mkdir -p "$golden"
for picture in "$actual"/*.png; do
  cp "$picture" "$golden/"
  echo "updated $golden/$(basename "$picture")"
done
echo "Review the pictures before committing them:"
git status --short -- "$golden"
