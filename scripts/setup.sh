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
  fd-find ripgrep fonts-dejavu-core fonts-symbola fonts-noto-color-emoji fonts-noto-cjk
  libxcb1-dev openbox wmctrl x11-utils zbar-tools chromium chromium-driver curl
  xdotool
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

# The interface's, the end-to-end tests' and the protocol peers' packages (real MCP servers,
# the MCP SDK, the TypeScript language server) are pinned by their package-lock.json.
for folder in "$here/web" "$here/tests/e2e" "$here/tests/mcp_peers" "$here/tests/protocol_servers"; do
  if [ -f "$folder/package-lock.json" ]; then
    bash "$here/scripts/npm_install.sh" "$folder"
  fi
done

# The deep link "zadoruza://open-chat" (the start-up notification's action) starts this
# build's executable, which hands the chat over to the running window.
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data_home/applications"
mkdir -p "$applications"
# The launcher shows the app's mark, from the user's icon theme.
for icon in 32x32:32x32 128x128:128x128 256x256:128x128@2x; do
  folder="$data_home/icons/hicolor/${icon%%:*}/apps"
  mkdir -p "$folder"
  cp "$here/web/icons/${icon#*:}.png" "$folder/velto-ide.png"
done
cat > "$applications/velto-ide.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velto IDE
Comment=Local multi-agent coding workspace
Exec="$here/build/velto-ide" %u
Icon=velto-ide
Terminal=false
Categories=Development;IDE;
MimeType=x-scheme-handler/zadoruza;
DESKTOP
if command -v xdg-mime >/dev/null; then
  xdg-mime default velto-ide.desktop x-scheme-handler/zadoruza 2>/dev/null || true
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" 2>/dev/null || true
fi
