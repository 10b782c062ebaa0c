#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the window's end-to-end suites and
# the interface's unit tests on a plain build, the core's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzzers for a bounded time. The core's tests are built
# once, in the sanitizer tree; the plain tree builds only those that run the executable.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"

# Tests that open windows need a display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY="$display"
fi

jobs="$(nproc)"
echo "== the executable, its end-to-end suites, the shell's and the interface's tests"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Debug -DVELTO_BUILD_BENCH=OFF "-DVELTO_TEST_FOLDERS=startup;shell"
ctest --test-dir "$here/build" --output-on-failure -j "$jobs" --timeout 300 | tee "$here/build/ctest.log"

# One clang tree serves both the sanitizer pass and the fuzzers: the core and the tests are
# built with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers' coverage hooks.
echo "== the core's tests under ASan+UBSan, then the fuzzers"
bash "$here/scripts/build.sh" build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_FUZZ=ON \
  -DVELTO_BUILD_BENCH=OFF -DVELTO_TEST_FOLDERS= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$here/build-sanitize" --output-on-failure -j "$jobs" --timeout 600 \
  | tee "$here/build-sanitize/ctest.log"
bash "$here/scripts/fuzz.sh" "$here/build-sanitize" "${FUZZ_SECONDS:-30}"

# One closing line for the whole run (both suites; a failure has already stopped the script).
total=0
for log in "$here/build/ctest.log" "$here/build-sanitize/ctest.log"; do
  n="$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)"
  total=$((total + ${n:-0}))
done
echo "all: $total passed, 0 failed"
