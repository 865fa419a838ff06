#!/usr/bin/env bash
# Fails, naming the files, when C++ in src, host, tests or bench is not laid
# out the way .clang-format says; scripts/format.sh lays it out in place.
exec "$(cd "$(dirname "$0")" && pwd)/format.sh" --check
