#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh [folder] [cmake options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-build}"
shift || true
cmake -S "$here" -B "$here/$dir" -G Ninja "$@" >/dev/null
# VELTO_JOBS caps the parallel jobs on a machine shared with other work.
cmake --build "$here/$dir" --parallel "${VELTO_JOBS:-$(nproc)}"
