#!/usr/bin/env bash
# Sets up what is missing, builds both libraries and runs every test:
# format check, the Linux build's tests (which also drive the Windows build
# under Wine), short fuzz runs, and the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
stamp() { echo "-- $1 done at $(( $(date +%s) - start )) s"; }

bash scripts/setup.sh
bash scripts/format-check.sh
bash scripts/build.sh
stamp "set-up and builds"

echo "== Tests (Linux build, and the Windows build under Wine)"
ctest --test-dir build/linux --output-on-failure -j "$(nproc)"
stamp "tests"

echo "== Fuzzing (${FUZZ_SECONDS:-20} s per target)"
bash scripts/fuzz.sh
stamp "fuzzing"

echo "== Sanitizers (ASan+UBSan, TSan)"
bash scripts/sanitize.sh
stamp "sanitizers"
