#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build/fuzz and runs each for a bounded
# time, starting from the corpus kept in fuzz/corpus/<target>/. New inputs
# go to build/fuzz/corpus/<target>/, never into the repository; a crash
# leaves its input in build/fuzz/ and fails the script.
#
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 20) each
#   scripts/fuzz.sh hex_walk 3600   one target for an hour
#   FUZZ_JOBS=2 scripts/fuzz.sh     that many fuzzing processes per target
#
# To keep what a long run found, minimise it into the repository's corpus:
#   build/fuzz/fuzz_hex_walk -merge=1 fuzz/corpus/hex_walk build/fuzz/corpus/hex_walk
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh
root=$PWD
out=$(realpath -m "${FUZZ_BUILD_DIR:-build/fuzz}")
targets=(deframe exchange hex_walk logpath)
seconds=${FUZZ_SECONDS:-20}
if [ $# -ge 1 ]; then targets=("$1"); fi
if [ $# -ge 2 ]; then seconds=$2; fi
jobs=${FUZZ_JOBS:-1}
parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-jobs="$jobs" -workers="$jobs"); fi

cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null

# With ODM_JUNIT_DIR set, each target's end also goes to a JUnit file there,
# which the test command's summary counts.
junit_cases=""
junit_failures=0
junit_case() {  # target, seconds, failure text or empty
  local failure=""
  if [ -n "$3" ]; then
    failure="<failure message=\"$3\"/>"
    junit_failures=$((junit_failures + 1))
  fi
  junit_cases+="<testcase name=\"fuzz_$1\" classname=\"fuzz\" time=\"$2\">$failure</testcase>"
}

# One fuzzing process per core at a time: each target still gets a whole
# core for its time, and the targets share the wall time.
fuzz_one() {  # target; leaves its exit status and time in $out/fuzz_<target>.rc
  local t=$1 start=$SECONDS rc=0
  mkdir -p "$out/corpus/$t"
  (cd "$out" && "./fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      "${parallel[@]}" -print_final_stats=1 \
      -artifact_prefix="$out/crash-$t-" "corpus/$t" "$root/fuzz/corpus/$t" \
      >"fuzz_$t.log" 2>&1) || rc=$?
  echo "$rc $((SECONDS - start))" >"$out/fuzz_$t.rc"
}
lanes=$(nproc)
if [ "$jobs" -gt 1 ]; then lanes=1; fi
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$lanes" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

status=0
for t in "${targets[@]}"; do
  log="$out/fuzz_$t.log"
  read -r rc took <"$out/fuzz_$t.rc"
  # The count is libFuzzer's final stats (-print_final_stats), one line per
  # fuzzing process; a run that printed none did not fuzz as asked.
  if [ "$rc" -eq 0 ] && grep -q '^stat::number_of_executed_units: ' "$log"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{s+=$1} END {print s}')
    echo "fuzz $t: ${runs} inputs in $took s, no failure"
    junit_case "$t" "$took" ""
  elif [ "$rc" -eq 0 ]; then
    echo "fuzz $t: FAILED, no stat::number_of_executed_units in $log"
    junit_case "$t" "$took" "no final stats, see $log"
    status=1
  else
    echo "fuzz $t: FAILED, see $log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 || true
    junit_case "$t" "$took" "crash or leak, see $log"
    status=1
  fi
done
if [ -n "${ODM_JUNIT_DIR:-}" ]; then
  mkdir -p "$ODM_JUNIT_DIR"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="fuzz" tests="%d" failures="%d">%s</testsuite>\n' \
    "${#targets[@]}" "$junit_failures" "$junit_cases" >"$ODM_JUNIT_DIR/fuzz.xml"
fi
exit $status
