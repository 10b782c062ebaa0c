#!/usr/bin/env bash
# Runs every fuzz target of a build tree for a bounded time each, as many at once as there are
# cores: scripts/fuzz.sh BUILD SECONDS. Fails when any target finds a crash.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
seconds="$2"

run_one() {
  local target="$1" name corpus seeds log status=0
  name="$(basename "$target")"
  corpus="$(mktemp -d)"
  seeds="$here/tests/fuzz/seeds/${name#fuzz_}"
  [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  log="$(mktemp)"
  "$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 >"$log" 2>&1 || status=$?
  # One block per target, printed whole so parallel runs do not interleave.
  { echo "-- $name for ${seconds}s (exit $status)"; tail -n 5 "$log"; } | flock "$build" cat
  [ "$status" -eq 0 ] || tail -n 60 "$log" >&2
  rm -rf "$corpus" "$log"
  return "$status"
}
export -f run_one
export here seconds build

targets=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
[ "${#targets[@]}" -gt 0 ] || exit 0
printf '%s\0' "${targets[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'run_one "$1"' _
