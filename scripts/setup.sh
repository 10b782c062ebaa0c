#!/usr/bin/env bash
# Installs everything Velto IDE needs to build, run and test on Debian 12.
# Safe to run again: apt-get and npm skip what is already in place.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev
  nlohmann-json3-dev libicu-dev libssl-dev libcurl4-openssl-dev libpcre2-dev
  libcpp-httplib-dev libbrotli-dev libqrcodegencpp-dev uuid-dev libx11-dev
  libwebkit2gtk-4.1-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 webkit2gtk-driver libnotify-bin xdg-utils python3
  libxcb1-dev openbox wmctrl x11-utils zbar-tools chromium curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another packager (with npm bundled); take Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The interface's packages are pinned by web/package-lock.json.
if [ -f "$here/web/package-lock.json" ]; then
  (cd "$here/web" && npm ci --no-audit --no-fund)
fi
