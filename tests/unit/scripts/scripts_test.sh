#!/usr/bin/env bash
# Each check script must fail, not pass, when it cannot do its check:
#  - format-check.sh outside a git work tree (no file list);
#  - label-check.sh on a folder that holds no test tree;
#  - fault-matrix.sh when the number of cells is not the expected one;
#  - layer-check.sh on a tree where a lower folder of the library or of a
#    tool includes from a higher one, or a tool from outside headers its
#    row does not name, or a header of its own by bare name or by a folder
#    that has no such file, or that has a folder it does not know; and it
#    passes on the project's own trees;
#  - doc-links.py on the README and docs/ with a dead link or anchor;
#  - bench-table.py (the benchmark script's reader of the programs' JSON
#    figures) when a figure is missing, naming the program and the figure;
#    and it makes the table from a whole set (bench-figures/).
#   scripts_test.sh <source dir> <build dir>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {  # what went wrong; shows the command's output
  echo "FAIL: $1:"
  cat "$work/out"
  failures=$((failures + 1))
}
# expect fails|passes WHAT COMMAND...: runs COMMAND, its output kept for
# expect_said, and counts a failure when it did not end as expected.
expect() {
  local want=$1 what=$2 got=fails
  shift 2
  if "$@" >"$work/out" 2>&1 </dev/null; then got=passes; fi
  if [ "$got" = "$want" ]; then
    echo "ok: $what $got: $(tail -1 "$work/out")"
  else
    fail "$what $got"
  fi
}
expect_said() {  # text the last command's output must hold
  grep -qF -- "$1" "$work/out" || fail "the output does not say \"$1\""
}

mkdir -p "$work/copy"
cp -r "$src/scripts" "$work/copy/"
expect fails "format-check.sh outside a git work tree" bash "$work/copy/scripts/format-check.sh"

mkdir -p "$work/empty-build"
expect fails "label-check.sh on a folder without tests" \
  bash "$src/scripts/label-check.sh" "$work/empty-build"

expect fails "fault-matrix.sh expecting a number of cells the build does not hold" \
  env ODM_BUILD_DIR="$build" FAULT_MATRIX_CELLS=7 bash "$src/scripts/fault-matrix.sh"

# A copy of the library's and the tools' trees, each time with one include
# that runs back up or reaches where its row does not allow.
mkdir -p "$work/tree/tools"
cp -r "$src/src" "$work/tree/src"
cp -r "$src/tools/phone-sim" "$src/tools/odm-flash" "$work/tree/tools/"
layers() { bash "$src/scripts/layer-check.sh" "$work/tree"; }
# file, include planted on its first line, what the check must say
while read -r file include said; do
  sed -i "1i #include \"$include\"" "$work/tree/$file"
  expect fails "layer-check.sh on $file including $include" layers
  expect_said "$(basename "$file"):1: $said"
  sed -i '1d' "$work/tree/$file"
done <<'CASES'
src/log/log_writer.cpp flash/job_control.h log/ includes from flash/, which is not below it in src/
tools/phone-sim/wire/framing.cpp engine/phone_state.h wire/ includes from engine/, which is not below it in tools/phone-sim/
tools/phone-sim/image_gen/image_gen.cpp wire/framing.h image_gen/ includes from wire/, which is not below it in tools/phone-sim/
tools/phone-sim/engine/phone_state.cpp protocol/crc.h includes protocol/crc.h, which is no folder of tools/phone-sim/ nor a header its row allows
tools/odm-flash/output/output.cpp flash/flash_command.h output/ includes from flash/, which is not below it in tools/odm-flash/
tools/odm-flash/records/format.cpp flash/recorder.h records/ includes from flash/, which is not below it in tools/odm-flash/
tools/odm-flash/explain/explain_command.cpp protocol/crc.h includes protocol/crc.h, which is no folder of tools/odm-flash/ nor a header its row allows
tools/odm-flash/station/station_model.cpp flash/job_control.h includes flash/job_control.h, which is no file of tools/odm-flash/flash/
tools/odm-flash/records/sync.cpp store.h includes store.h by its bare name; name its folder: "records/store.h"
CASES
for folder in src/misc tools/phone-sim/misc tools/odm-flash/misc; do
  mkdir "$work/tree/$folder"
  expect fails "layer-check.sh on a folder $folder with no place in the order" layers
  expect_said "$folder/ has no place in the order"
  rmdir "$work/tree/$folder"
done
expect passes "layer-check.sh on the library's and the tools' trees" layers

# The README and the manual, then with a dead link and a dead anchor.
mkdir -p "$work/pages"
cp -r "$src/README.md" "$src/CONTRIBUTING.md" "$src/docs" "$src/include" "$work/pages/"
links() { python3 "$src/scripts/doc-links.py" "$work/pages"; }
expect passes "doc-links.py on the README and docs/" links
cp "$work/pages/docs/odm-flash.md" "$work/odm-flash.md"
echo 'See [the exit codes](exit-codes.md).' >>"$work/pages/docs/odm-flash.md"
expect fails "doc-links.py with a link to a missing file" links
expect_said "docs/odm-flash.md:$(wc -l <"$work/pages/docs/odm-flash.md"): exit-codes.md: no such file"
cp "$work/odm-flash.md" "$work/pages/docs/odm-flash.md"
sed -i 's|(docs/phone-sim.md)|(docs/phone-sim.md#no-such-heading)|' "$work/pages/README.md"
expect fails "doc-links.py with a link to a missing heading" links
expect_said "no heading #no-such-heading in phone-sim.md"

# The benchmark programs are too slow to run here: the table is made from a
# set of figures as they write them, then from copies lacking one each.
figures=$src/tests/unit/scripts/bench-figures
expect passes "bench-table.py on a whole set of figures" \
  python3 "$src/scripts/bench-table.py" "$figures"
expect_said '| Station, 8 phone(s) at once, mode 1, waits compressed 20x | 11.00 s | 1.048 x one phone (goal: at most 1.15 x) | station_bench |'
expect_said '|   Floor under their erases: bare pty round trips at once, one answering thread / a thread a port | 0.82 s / 1.01 s | best possible 1.035 x one phone | station_bench |'
expect_said '| Mode-1 job, 115200-baud line, answers in 3-byte pieces (256 KB AMSS) | 248.0 s | line estimate 247.0 s: 1.004 x (transfer alone 1.031 x) | line_bench |'
# file, jq filter that takes a figure away, what the message must name
while read -r file filter named; do
  rm -rf "$work/figures"
  cp -r "$figures" "$work/figures"
  if [ "$filter" = remove ]; then
    rm "$work/figures/$file"
  else
    jq "$filter" "$figures/$file" >"$work/figures/$file"
  fi
  expect fails "bench-table.py with $file: $filter" \
    python3 "$src/scripts/bench-table.py" "$work/figures"
  expect_said "bench.sh: $named"
done <<'CASES'
throughput.json del(.cpu_ms_per_mb) throughput_bench --json gave no figure 'cpu_ms_per_mb'
station.json del(.runs[1].wall_s) station_bench --json gave no figure 'runs[1].wall_s'
station.json del(.runs[0].best_possible_vs_one) station_bench --json gave no figure 'runs[0].best_possible_vs_one'
hex.json .peak_kb=[] hex_tools_bench --json gave no entries in 'peak_kb'
protocol.json del(.benchmarks[0]) protocol_bench --json gave no figure 'BM_Crc.bytes_per_second'
tap.json .tapped_mbps=null tap_bench --json gave null for 'tapped_mbps', not a number
line.json del(.pull_to_end_s) line_bench --json gave no figure 'pull_to_end_s'
timer.json del(.silent_ratio) timer_bench --json gave no figure 'silent_ratio'
throughput.json del(.poll_bound_mbps) throughput_bench --json gave no figure 'poll_bound_mbps'
station.json remove station_bench: no JSON figures in
CASES

exit $((failures > 0))
