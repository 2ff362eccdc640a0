#!/usr/bin/env bash
# Runs the fault matrix (every fault kind of phone-sim in every phase of a
# flashing job) and prints its outcome as a Markdown table for the README.
# Builds the test in build/linux unless ODM_BUILD_DIR names another build.
# A cell reads "ok" when the job succeeded with the phone in exactly the
# state the job was asked for, "ok (...)" when it succeeded with one of the
# outcomes named in the README's fault table, else the job's final message
# (abbreviated: "[58_...DIAG_DLOAD_F...]" stands for "[58_an error occurred
# during the DIAG_DLOAD_F processing of the request]"); a cell whose test
# failed is marked with "FAILED".
#
# Fails when ctest fails, when a cell did not run or did not report, and when
# the number of cells is not the expected one (FAULT_MATRIX_CELLS; 242: 22
# phases by 11 fault kinds).
#
#   scripts/fault-matrix.sh > matrix.md
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ODM_BUILD_DIR:-build/linux}
expected=${FAULT_MATRIX_CELLS:-242}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target integration_fault_matrix >/dev/null
out=$(mktemp)
trap 'rm -f "$out" "$out.ctest"' EXIT
: >"$out"
registered=$(ctest --test-dir "$build" -N -R '^Cells/FaultMatrix\.' | sed -n 's/^Total Tests: //p')
if [ "$registered" != "$expected" ]; then
  echo "fault-matrix: $registered cells registered, $expected expected" >&2
  exit 1
fi
start=$(date +%s)
status=0
ODM_FAULT_MATRIX_OUT="$out" ctest --test-dir "$build" -R '^Cells/FaultMatrix\.' -j "$(nproc)" \
  >"$out.ctest" 2>&1 || status=$?
ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$out.ctest")
failed=$(grep -E '\*\*\*(Failed|Timeout|Not Run)|Exception|Not Run' "$out.ctest" |
  grep -o 'EndsAsExpected/[A-Za-z0-9_]*' | sed 's|.*/||' || true)
reported=$(cut -f1,2 "$out" | sort -u | wc -l)
# The rows in the test program's order (cells report in the order they end).
row_order=$(ctest --test-dir "$build" -N -R '^Cells/FaultMatrix\.' |
  grep -o 'EndsAsExpected/[A-Za-z0-9_]*' | sed 's|.*/||; s|__[a-z]*$||' | uniq)
python3 - "$out" "$failed" "$(( $(date +%s) - start ))" "$row_order" <<'PY'
import re, sys
rows, kinds, cells = [], [], {}
for line in open(sys.argv[1]):
    row, kind, outcome = line.rstrip('\n').split('\t')
    if row not in rows: rows.append(row)
    if kind not in kinds: kinds.append(kind)
    cells[(row, kind)] = outcome
order = ["none", "badfcs", "split", "late", "reject", "log", "status", "code", "garbage", "hangup"]
kinds = [k for k in order if k in kinds] + [k for k in kinds if k not in order]
failed = set(sys.argv[2].split())
row_order = sys.argv[4].split()
def key(row):
    tag = re.sub(r'[^A-Za-z0-9]', '_', row)
    return row_order.index(tag) if tag in row_order else len(row_order)
rows.sort(key=key)
def short(text):
    m = re.match(r'\[(\d+)_an error occurred during the (\S+) processing of the request\]', text)
    return f'[{m.group(1)}_...{m.group(2)}...]' if m else text
def name(row, kind):
    return re.sub(r'[^A-Za-z0-9]', '_', row) + '__' + kind
print('| phase | ' + ' | '.join(kinds) + ' |')
print('|---|' + '---|' * len(kinds))
for row in rows:
    out = []
    for kind in kinds:
        text = short(cells.get((row, kind), 'not run'))
        if name(row, kind) in failed: text += ' FAILED'
        out.append(text.replace('|', '\\|'))
    print(f'| {row} | ' + ' | '.join(out) + ' |')
print(f'\n{len(cells)} cells, {len(failed)} failed, {sys.argv[3]} s.')
PY
fail=0
if [ "$status" -ne 0 ]; then
  echo "fault-matrix: ctest exited with $status" >&2
  fail=1
fi
if [ "$ran" != "$expected" ]; then
  echo "fault-matrix: ${ran:-no} cells ran, $expected expected" >&2
  fail=1
fi
if [ "$reported" != "$expected" ] || [ "$(wc -l <"$out")" != "$expected" ]; then
  echo "fault-matrix: $reported cells reported ($(wc -l <"$out") lines), $expected expected" >&2
  fail=1
fi
if [ -n "$failed" ]; then
  echo "fault-matrix: failed cells: $(echo $failed)" >&2
  fail=1
fi
exit $fail
