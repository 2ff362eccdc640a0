#!/usr/bin/env bash
# Each check script must fail, not pass, when it cannot do its check:
#  - format-check.sh outside a git work tree (no file list);
#  - label-check.sh on a folder that holds no test tree;
#  - fault-matrix.sh when the number of cells is not the expected one.
#   scripts_test.sh <source dir> <build dir>
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect_failure() {  # what, command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "FAIL: $what passed:"
    cat "$work/out"
    failures=$((failures + 1))
  else
    echo "ok: $what fails: $(tail -1 "$work/out")"
  fi
}

mkdir -p "$work/copy"
cp -r "$src/scripts" "$work/copy/"
expect_failure "format-check.sh outside a git work tree" bash "$work/copy/scripts/format-check.sh"

mkdir -p "$work/empty-build"
expect_failure "label-check.sh on a folder without tests" \
  bash "$src/scripts/label-check.sh" "$work/empty-build"

expect_failure "fault-matrix.sh expecting a number of cells the build does not hold" \
  env ODM_BUILD_DIR="$build" FAULT_MATRIX_CELLS=7 bash "$src/scripts/fault-matrix.sh"

exit $((failures > 0))
