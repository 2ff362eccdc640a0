#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, -O2, as the shipped Linux build; in build/bench) and runs them all, then
# prints one Markdown table of results for docs/benchmarks.md:
#   framing micro-benchmarks (CRC, stuffing, deframing)   bench/protocol
#   Intel HEX walk against objcopy and srec_cat           bench/hex_tools
#   peak memory of the walk by image size                 bench/hex_tools
#   end-to-end AMSS write against its bound on a pty      bench/throughput
#   1, 4 and 8 phones at once through odm-flash station   bench/station
#   the same write through odm-flash tap, against direct  bench/tap
#   a job on a 115200-baud line, and a cable pulled        bench/line
#   a job and a silent phone on a 1 ms and a 15.625 ms tick bench/timer
# Figures depend on the machine; run it on a quiet one. Each program's
# figures are read from its --json output (scripts/bench-table.py); a figure
# that is missing fails the script, naming the program and the figure.
#
#   scripts/bench.sh                 HEX image 32 MiB, AMSS 16 MB
#   BENCH_HEX_MB=64 BENCH_AMSS_MB=64 scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD_DIR:-build/bench}
hex_mb=${BENCH_HEX_MB:-32}
amss_mb=${BENCH_AMSS_MB:-16}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DODM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target protocol_bench hex_tools_bench throughput_bench \
  tap_bench station_bench line_bench timer_bench phone-sim odm-flash >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/protocol/protocol_bench" --benchmark_format=json --benchmark_min_time=0.2 \
  >"$out/protocol.json" 2>/dev/null
# Each program's text goes to stderr as it runs; its figures, as JSON, to a
# file that bench-table.py reads by key.
"$build/bench/hex_tools/hex_tools_bench" --json --mb "$hex_mb" >"$out/hex.json"
"$build/bench/throughput/throughput_bench" --json --mb "$amss_mb" >"$out/throughput.json"
"$build/bench/station/station_bench" --json >"$out/station.json"
"$build/bench/tap/tap_bench" --json --mb 8 --rounds 3 >"$out/tap.json"
"$build/bench/line/line_bench" --json >"$out/line.json"
"$build/bench/timer/timer_bench" --json >"$out/timer.json"
python3 scripts/bench-table.py "$out"
