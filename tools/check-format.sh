#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format makes of
# it (the house style in .clang-format). `tools/check-format.sh --fix`
# reformats those files in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
[ ${#files[@]} -eq 0 ] && exit 0
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  printf '%s\n' "$report" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' | cut -d: -f1 | sort -u \
    | sed 's/^/not formatted: /' >&2
  echo "check-format: run tools/check-format.sh --fix" >&2
  exit 1
fi
