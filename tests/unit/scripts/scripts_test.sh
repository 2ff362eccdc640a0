#!/usr/bin/env bash
# Each check script must fail, not pass, when it cannot do its check:
#  - format-check.sh outside a git work tree (no file list);
#  - label-check.sh on a folder that holds no test tree;
#  - fault-matrix.sh when the number of cells is not the expected one;
#  - layer-check.sh on a tree where a lower folder includes from a higher
#    one, or that has a folder it does not know; and it passes on the
#    library's own tree.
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

# A copy of the library's tree with one include that runs back up.
cp -r "$src/src" "$work/src"
sed -i '1i #include "flash/job_control.h"' "$work/src/log/log_writer.cpp"
expect_failure "layer-check.sh on a log file that includes from flash/" \
  bash "$src/scripts/layer-check.sh" "$work/src"
if ! grep -q 'log_writer.cpp:1: log/ includes from flash/' "$work/out"; then
  echo "FAIL: layer-check.sh did not name the line:"
  cat "$work/out"
  failures=$((failures + 1))
fi
sed -i '1d' "$work/src/log/log_writer.cpp"
mkdir "$work/src/misc"
expect_failure "layer-check.sh on a folder with no place in the order" \
  bash "$src/scripts/layer-check.sh" "$work/src"
rmdir "$work/src/misc"
if bash "$src/scripts/layer-check.sh" "$work/src" >"$work/out" 2>&1; then
  echo "ok: layer-check.sh passes on the library's tree"
else
  echo "FAIL: layer-check.sh on the library's tree:"
  cat "$work/out"
  failures=$((failures + 1))
fi

exit $((failures > 0))
