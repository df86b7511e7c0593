#!/usr/bin/env bash
# Checks that every tracked .cpp and .hpp file is formatted as the
# repository's .clang-format says; lists the files that are not and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format: clang-format not found (scripts/deps.sh installs it)" >&2
  exit 2
fi

# One clang-format per file, so that each file that differs is named.
mapfile -t differ < <(
  git ls-files -z -- '*.cpp' '*.hpp' |
    xargs -0 -r -n 1 -P "$(nproc)" sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' _ |
    sort
)
total=$(git ls-files -- '*.cpp' '*.hpp' | wc -l)

if [ ${#differ[@]} -ne 0 ]; then
  echo "check_format: ${#differ[@]} of $total files differ from .clang-format:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "check_format: clang-format -i FILE... formats them" >&2
  exit 1
fi
echo "check_format: $total files formatted"
