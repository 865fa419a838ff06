#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++, builds, and runs
# every test headless: under a virtual X server and a private session bus,
# with all XDG folders pointed at a temporary directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Before the build, so a layout slip fails in seconds rather than after it.
"$root/scripts/check-format.sh"
"$root/scripts/build.sh"
build="${QUILLET_BUILD_DIR:-$root/build}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for name in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
  mkdir -p "$scratch/$name"
  chmod 700 "$scratch/$name"
  export "$name=$scratch/$name"
done
export HOME="$scratch"
# Temporary files of the tests go under the scratch folder too, and leave with it.
mkdir -p "$scratch/tmp"
export TMPDIR="$scratch/tmp"

# A critical aborts every program the tests start (the engine, the
# application's self-checks, WebKit's processes); the test programs
# themselves fail the running test instead (tests/support/TestMain.cpp).
export G_DEBUG="${G_DEBUG:+$G_DEBUG,}fatal-criticals"

cd "$build"
xvfb-run -a -s "-screen 0 1600x1200x24" \
  dbus-run-session -- \
  ctest --output-on-failure --parallel "$(nproc)" "$@"
