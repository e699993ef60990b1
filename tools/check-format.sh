#!/usr/bin/env bash
# Fails when a C or C++ source differs from what clang-format makes of it
# (the house style in .clang-format). `tools/check-format.sh --fix`
# reformats those files in place. In a git checkout the tracked sources are
# checked; without one (an unpacked source archive) every source found
# under the tree, build folders left out. Finding none is a failure: a
# check that looked at nothing has passed nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . \( -name '.git' -o -name 'build*' \) -prune -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ sources found in $(pwd)" >&2
  exit 1
fi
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
