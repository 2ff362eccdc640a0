#!/usr/bin/env bash
# The README's test command: sets up what is missing, builds every build with
# warnings as errors, and runs every stage: format check, the Linux build's
# tests (which also drive the Windows build under Wine and read the 32-bit
# DLL's tables), short fuzz runs, and the sanitizer builds. A failing stage
# does not stop the next one. The run ends with one table (stage, result,
# counts, seconds, skip reasons) and the line "N passed, N failed, N skipped";
# it exits non-zero when anything failed.
#
# ODM_WINE_ROUTE=64 takes the 64-bit Wine route even where 32-bit programs run.
#
# No `set -e`, unlike the other scripts: a failing stage must not end the run,
# or the stages after it would go unchecked and the summary unprinted. Each
# stage's exit status is recorded instead, and the summary fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
run_dir=$PWD/build/test-run
rm -rf "$run_dir"
mkdir -p "$run_dir/junit"
export ODM_JUNIT_DIR="$run_dir/junit"
export ODM_WERROR=ON
# Every flash, station and demo job leaves a record in the user's data
# folder; the tests' jobs keep theirs in the run's own folder instead.
export XDG_DATA_HOME="$run_dir/data"

# stage NAME COMMAND...: runs COMMAND with its output shown and kept in
# NAME's log, and records its exit status and time for the summary.
stage() {
  local name=$1 start=$SECONDS rc
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$run_dir/$name.log"
  rc=${PIPESTATUS[0]}
  printf '%s\t%s\t%s\n' "$name" "$rc" "$((SECONDS - start))" >>"$run_dir/stages.tsv"
  return 0
}

detect_route() {
  route=$(bash scripts/wine-route.sh) || return 1
  echo "$route" >"$run_dir/route"
  if [ -n "${ODM_WINE_ROUTE:-}" ]; then
    echo "Wine route: $route-bit (forced by ODM_WINE_ROUTE)"
  else
    echo "Wine route: $route-bit (found by running a 32-bit program under Wine)"
  fi
}

stage set-up bash scripts/setup.sh --tests
stage wine-route detect_route
forced=${ODM_WINE_ROUTE:-}
ODM_WINE_ROUTE=$(cat "$run_dir/route" 2>/dev/null || echo 64)
export ODM_WINE_ROUTE
stage format bash scripts/format-check.sh
stage layers bash scripts/layer-check.sh
stage build bash scripts/build.sh
stage labels bash scripts/label-check.sh build/linux
# The tests mostly wait (on the virtual phone over a pty, on the compressed
# job waits, on Wine) and use about a fifth of the CPU they are given at one
# per core, so two run per core. More would be faster still, but the
# compressed answer windows of the job tests then close on a starved phone.
test_jobs=${ODM_TEST_JOBS:-$((2 * $(nproc)))}
stage tests ctest --test-dir build/linux --output-on-failure -j "$test_jobs" \
  --output-junit "$ODM_JUNIT_DIR/tests.xml"
stage fuzzing bash scripts/fuzz.sh
stage sanitizers bash scripts/sanitize.sh

python3 scripts/test-summary.py "$run_dir" "$ODM_WINE_ROUTE" "$forced"
