#!/usr/bin/env bash
# Configures and builds the project into build/ (or $QUILLET_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLET_BUILD_DIR:-$root/build}"
# A new build folder uses Ninja when it is there: it starts the next job as
# soon as one ends and keeps compiling while a library links. A folder made
# earlier keeps the generator it was made with.
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
# QUILLET_BUILD_BENCHES=OFF leaves the benchmark programs out, and
# QUILLET_DEBUG_INFO=lines keeps only line tables as debug information (CI
# does both).
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUILLET_BUILD_BENCHES="${QUILLET_BUILD_BENCHES:-ON}" \
  -DQUILLET_DEBUG_INFO="${QUILLET_DEBUG_INFO:-full}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
