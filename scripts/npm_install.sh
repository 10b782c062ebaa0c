#!/usr/bin/env bash
# Installs a folder's npm packages exactly as its package-lock.json pins them, skipping the
# work when they are already in place: scripts/npm_install.sh FOLDER
# Install scripts stay off: nothing we use needs one, and some would try to download drivers.
set -euo pipefail
folder="$1"
marker="$folder/node_modules/.velto-installed-lock"
if [ -f "$marker" ] && cmp -s "$folder/package-lock.json" "$marker"; then
  exit 0
fi
(cd "$folder" && npm ci --no-audit --no-fund --ignore-scripts)
cp "$folder/package-lock.json" "$marker"
