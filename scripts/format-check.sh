#!/usr/bin/env bash
# Fails when a C or C++ file of the project is not clang-formatted, and when
# the files cannot be listed (no git work tree, no files found): a check that
# looked at nothing must not pass.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format-check: $PWD is not a git work tree; cannot list the files to check" >&2
  exit 1
fi
listed=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c')
files=$(grep -v '^build/' <<<"$listed" || true)
if [ -z "$files" ]; then
  echo "format-check: no C or C++ files found to check" >&2
  exit 1
fi
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
echo "format-check: $(wc -l <<<"$files") files formatted"
