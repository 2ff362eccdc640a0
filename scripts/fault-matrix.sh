#!/usr/bin/env bash
# Runs the fault matrix (every fault kind of phone-sim in every phase of a
# flashing job) and prints its outcome as a Markdown table for the README.
# Builds the test in build/linux unless ODM_BUILD_DIR names another build.
# A cell reads "ok" when the job succeeded with the phone holding exactly the
# files, else the job's final message (abbreviated: "[58_...DIAG_DLOAD_F...]"
# stands for "[58_an error occurred during the DIAG_DLOAD_F processing of the
# request]"); a cell whose test failed is marked with "FAILED".
#
#   scripts/fault-matrix.sh > matrix.md
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ODM_BUILD_DIR:-build/linux}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target integration_fault_matrix >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s)
ODM_FAULT_MATRIX_OUT="$out" ctest --test-dir "$build" -R 'FaultMatrix' -j "$(nproc)" \
  >"$out.ctest" 2>&1 || true
failed=$(grep -o 'EndsAsExpected/[A-Za-z0-9_]*' <(grep -E '\*\*\*(Failed|Timeout)|Exception' "$out.ctest") | sed 's|.*/||' || true)
rm -f "$out.ctest"
python3 - "$out" "$failed" "$(( $(date +%s) - start ))" <<'PY'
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
[ -z "$failed" ]
