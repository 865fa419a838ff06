#!/usr/bin/env bash
# Lays out the C++ of the application, the engine, the tests and the
# benchmarks the way .clang-format says, in place. With --check it changes
# nothing: it names the files whose layout differs and fails if there is one.
# Only clang-format 14 is used: another version lays the same code out
# differently, and the check would then disagree with the committed tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

formatter=""
for candidate in "${CLANG_FORMAT:-}" clang-format-14 clang-format; do
  if [ -n "$candidate" ] && command -v "$candidate" >/dev/null 2>&1 \
     && "$candidate" --version | grep -q "version 14\."; then
    formatter="$candidate"
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "clang-format 14 is not installed; scripts/install-deps.sh installs it (Debian package clang-format)." >&2
  exit 2
fi

# Sources only: no build folder or npm package is looked into.
mapfile -d '' files < <(find src host tests bench \
  \( -name node_modules -o -name 'build*' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" "$formatter" -i --style=file
  exit 0
fi

# The layout is made on a copy, many files to each formatter process (its
# start is most of its time), and compared with the tree.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp .clang-format "$scratch/"
cp --parents -- "${files[@]}" "$scratch/"
(cd "$scratch" && printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" "$formatter" -i --style=file)
# One diff per folder: "diff -r <file> <copy>" heads each file that differs,
# and its lines that change start with "<".
report="$(for dir in src host tests bench; do diff -r "$dir" "$scratch/$dir" || true; done \
  | awk '/^diff -r / { file = $3; changed[file] += 0 } /^</ { changed[file]++ }
         END { for (file in changed) printf "%6d  %s\n", (changed[file] > 0 ? changed[file] : 1), file }' \
  | sort -k2)"
if [ -z "$report" ]; then
  exit 0
fi
count="$(printf '%s\n' "$report" | wc -l)"
lines="$(printf '%s\n' "$report" | awk '{ sum += $1 } END { print sum }')"
echo "The layout of $count C++ file(s) differs from .clang-format ($lines lines change; lines, file):" >&2
printf '%s\n' "$report" >&2
echo "Run scripts/format.sh to lay them out in place, then review and commit the change." >&2
exit 1
