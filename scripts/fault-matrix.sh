#!/usr/bin/env bash
# Runs the fault matrix (every fault kind of phone-sim in every phase of a
# flashing job) and prints its outcome as a Markdown table for docs/hardening.md.
# Builds the test in build/linux unless ODM_BUILD_DIR names another build.
# A cell reads "ok" when the job succeeded with the phone in exactly the
# state the job was asked for, "ok (...)" when it succeeded by one of the
# other roads the cell allows (the phone lied, the flash was erased first, a
# request was sent again), else the job's final message (abbreviated:
# "[58_...DIAG_DLOAD_F...]" stands for "[58_an error occurred during the
# DIAG_DLOAD_F processing of the request]"); a cell whose test failed is
# marked with "FAILED".
#
# Which cells there are, and in what order, comes from ctest's JSON list of
# the tests; which ran and which failed, from its JUnit file. Fails when
# ctest fails, when a cell did not run or did not report, and when the
# number of cells is not the expected one (FAULT_MATRIX_CELLS; 242: 22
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
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
: >"$out/cells.tsv"
ctest --test-dir "$build" --show-only=json-v1 -R '^Cells/FaultMatrix\.' >"$out/registered.json"
registered=$(jq '.tests | length' "$out/registered.json")
if [ "$registered" != "$expected" ]; then
  echo "fault-matrix: $registered cells registered, $expected expected" >&2
  exit 1
fi
start=$(date +%s)
status=0
ODM_FAULT_MATRIX_OUT="$out/cells.tsv" ctest --test-dir "$build" -R '^Cells/FaultMatrix\.' \
  -j "$(nproc)" --output-junit "$out/junit.xml" >"$out/ctest.log" 2>&1 || status=$?
python3 - "$out" "$expected" "$status" "$(($(date +%s) - start))" <<'PY'
import json, re, sys
import xml.etree.ElementTree as ET
out, expected, status, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def cell_of(test):
    """<row>__<kind> of a test named Cells/FaultMatrix.EndsAsExpected/<row>__<kind>  # ..."""
    m = re.match(r'Cells/FaultMatrix\.EndsAsExpected/([A-Za-z0-9_]+)', test)
    if not m:
        sys.exit(f'fault-matrix: a test named {test!r} is no cell of the matrix')
    return m.group(1)

def tag(row):
    """A row's name as it stands in the test's name."""
    return re.sub(r'[^A-Za-z0-9]', '_', row)

def name(row, kind):
    return tag(row) + '__' + kind

lines = open(f'{out}/cells.tsv').read().splitlines()
rows, kinds, cells = [], [], {}
for line in lines:
    row, kind, outcome = line.split('\t')
    if row not in rows: rows.append(row)
    if kind not in kinds: kinds.append(kind)
    cells[(row, kind)] = outcome
order = ["none", "badfcs", "split", "late", "reject", "log", "status", "code", "garbage", "hangup"]
kinds = [k for k in order if k in kinds] + [k for k in kinds if k not in order]
# The rows in the test program's order (cells report in the order they end).
row_order = []
for test in json.load(open(f'{out}/registered.json'))['tests']:
    row_tag = re.sub(r'__[a-z]*$', '', cell_of(test['name']))
    if row_tag not in row_order: row_order.append(row_tag)
rows.sort(key=lambda row: row_order.index(tag(row)) if tag(row) in row_order else len(row_order))
# A cell ran when ctest ran its test ("run" or "fail"); it failed on any
# other end, a timeout and a crash included, and when it did not run.
try:
    cases = list(ET.parse(f'{out}/junit.xml').getroot().iter('testcase'))
except (OSError, ET.ParseError) as error:
    sys.exit(f'fault-matrix: no JUnit file from ctest ({error}); ctest exited with {status}')
ran = sum(case.get('status') in ('run', 'fail') for case in cases)
failed = [cell_of(case.get('name')) for case in cases
          if case.get('status') != 'run' or case.find('failure') is not None]

def short(text):
    m = re.match(r'\[(\d+)_an error occurred during the (\S+) processing of the request\]', text)
    return f'[{m.group(1)}_...{m.group(2)}...]' if m else text

print('| phase | ' + ' | '.join(kinds) + ' |')
print('|---|' + '---|' * len(kinds))
for row in rows:
    texts = []
    for kind in kinds:
        text = short(cells.get((row, kind), 'not run'))
        if name(row, kind) in failed: text += ' FAILED'
        texts.append(text.replace('|', '\\|'))
    print(f'| {row} | ' + ' | '.join(texts) + ' |')
print(f'\n{len(cells)} cells, {len(failed)} failed, {seconds} s.')

problems = []
if status != 0:
    problems.append(f'ctest exited with {status}')
if ran != expected:
    problems.append(f'{ran} cells ran, {expected} expected')
if len(cells) != expected or len(lines) != expected:
    problems.append(f'{len(cells)} cells reported ({len(lines)} lines), {expected} expected')
if failed:
    problems.append('failed cells: ' + ' '.join(failed))
for problem in problems:
    print('fault-matrix: ' + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
