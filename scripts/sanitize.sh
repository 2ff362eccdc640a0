#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them:
#  - build/asan (AddressSanitizer with LeakSanitizer, and
#    UndefinedBehaviorSanitizer): every unit and integration test (the test
#    command's label check makes sure every test carries its labels), and
#    every seventh cell of the fault matrix (the whole matrix runs in the plain
#    build; a sample spread over all rows and kinds is enough for memory
#    errors and leaks);
#  - build/tsan (ThreadSanitizer): the host-polls-status path, i.e. the
#    ODM_Flash entry and API tests and the in-process jobs against phone-sim.
# The Wine tests are not run here.
#
#   scripts/sanitize.sh            both
#   scripts/sanitize.sh asan|tsan  one of them
#   SANITIZE_BUILD_ROOT=dir        put asan/ and tsan/ under dir (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh
root=${SANITIZE_BUILD_ROOT:-build}
which=${1:-all}
jobs=$(nproc)
# The tests mostly wait on the virtual phone; instrumented, they need two to
# three times the CPU of the plain build, so two run per core here.
test_jobs=$((2 * jobs))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# GCC's flow analysis under the sanitizers' instrumentation reports
# uninitialised members inside libstdc++ (std::regex, std::function) that
# the plain build does not; the plain build keeps that warning as an error.
#
# Only the unit and integration test programs, which are what run here, are
# built. -O1 with line tables only (-g1) is the sanitizers' usual build: stack
# traces keep their files and lines, and the build takes about half the time
# of -O2 with full debug information.
configure() {  # dir sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODM_SANITIZE="$2" \
    -DODM_BUILD_BENCH=OFF -DODM_TEST_KINDS="unit;integration" -DODM_TEST_LABELS="unit;integration" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized >/dev/null
}

# ThreadSanitizer needs the address layout it was built for; a kernel with
# more mmap randomisation than that breaks it, which setarch -R avoids.
tsan_run() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

# Every part runs even when an earlier one failed; the script fails at the end.
status=0
run() { "$@" || status=1; }

# With ODM_JUNIT_DIR set, each ctest run also writes a JUnit file there, which
# the test command's summary counts.
junit() {  # name
  if [ -n "${ODM_JUNIT_DIR:-}" ]; then
    mkdir -p "$ODM_JUNIT_DIR"
    echo "--output-junit $(realpath -m "$ODM_JUNIT_DIR")/sanitize-$1.xml"
  fi
}

if [ "$which" = all ] || [ "$which" = asan ]; then
  start=$(date +%s)
  configure "$root/asan" address,undefined
  cmake --build "$root/asan" -j "$jobs"
  # The build holds only the unit and integration test programs; the test
  # command's label check makes sure on the full build that every test
  # carries its labels, so the selection below leaves nothing out by accident.
  selected=$(ctest --test-dir "$root/asan" --show-only=json-v1 -L 'unit|integration' \
    -E 'FaultMatrix' | jq '.tests | length')
  echo "== ASan+UBSan: unit and integration tests ($selected)"
  if [ "$selected" -eq 0 ]; then
    echo "asan: no unit or integration test selected" >&2
    status=1
  fi
  run ctest --test-dir "$root/asan" -L 'unit|integration' -E 'FaultMatrix' \
    --output-on-failure -j "$test_jobs" $(junit asan)
  echo "== ASan+UBSan: fault matrix sample"
  run ctest --test-dir "$root/asan" -R 'FaultMatrix' -I 1,,7 --output-on-failure -j "$test_jobs" \
    $(junit asan-matrix)
  echo "asan: $(( $(date +%s) - start )) s"
fi

if [ "$which" = all ] || [ "$which" = tsan ]; then
  start=$(date +%s)
  configure "$root/tsan" thread
  cmake --build "$root/tsan" -j "$jobs" --target unit_flash_entry unit_api integration_flash_job \
    integration_hostile_phone
  echo "== TSan: the host polling the job's status"
  # The three failures where the phone stays silent spend 25 s each in one
  # exchange's polls on the worker alone; the host meets the worker there
  # as in every other failure, so they are left to the plain and ASan runs.
  run tsan_run ctest --test-dir "$root/tsan" -R 'EntryTest|PortName|ApiInput|JobRoad|JobFailure|FlashJob|HostilePhone' \
    -E '_unanswered_' --output-on-failure -j "$test_jobs" $(junit tsan)
  echo "tsan: $(( $(date +%s) - start )) s"
fi
exit $status
