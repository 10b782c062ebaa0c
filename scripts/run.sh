#!/usr/bin/env bash
# Sets up the machine, builds Velto IDE and starts it. Arguments go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF
exec "$here/build/velto-ide" "$@"
