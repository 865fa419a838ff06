#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Packages already present are left alone, so running it twice costs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld pkg-config git clang-format
  libgtkmm-4.0-dev libwebkitgtk-6.0-dev libepoxy-dev
  nlohmann-json3-dev libsqlite3-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libsoup-3.0-dev
  librsvg2-common desktop-file-utils libglib2.0-bin
  libgtest-dev libgmock-dev libx11-dev
  xvfb xauth dbus dbus-x11 at-spi2-core
  nodejs npm
  fonts-dejavu-core
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine may ship its own node and npm outside Debian's packages.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The diff page's npm packages, from the committed lockfile. Skipped when
# node_modules already matches the lockfile.
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/web/package-lock.json" ]; then
  stamp="$root/web/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$root/web/package-lock.json" -nt "$stamp" ]; then
    (cd "$root/web" && npm ci --no-audit --no-fund)
  fi
fi
