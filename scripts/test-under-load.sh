#!/usr/bin/env bash
# Runs the test command several times in a row while every core is also kept
# busy by a loop of its own, as on a shared or overloaded machine, and prints
# each run's result and time. Stops at the first red run.
#
#   scripts/test-under-load.sh [runs] [ctest arguments...]
#
# runs defaults to 3; the ctest arguments go to every run (for example
# `-R Scenes` to repeat a few tests only).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
shift || true
case "$runs" in
  '' | *[!0-9]*)
    echo "usage: $0 [runs] [ctest arguments...]" >&2
    exit 2
    ;;
esac

# Build once before the load starts, so every run times the tests alone.
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cores="$(nproc)"
busy=()
stop_load() {
  if [ "${#busy[@]}" -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
}
trap stop_load EXIT INT TERM
for _ in $(seq "$cores"); do
  (while :; do :; done) &
  busy+=("$!")
done
echo "load: ${cores} busy loops on ${cores} cores"

for run in $(seq "$runs"); do
  started="$(date +%s)"
  if "$root/scripts/test.sh" "$@"; then
    result=green
  else
    result=red
  fi
  echo "run ${run}/${runs}: ${result} in $(( $(date +%s) - started )) s"
  if [ "$result" = red ]; then
    exit 1
  fi
done
