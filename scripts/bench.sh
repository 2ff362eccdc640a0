#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, -O2, as the shipped Linux build; in build/bench) and runs them all, then
# prints one Markdown table of results for the README:
#   framing micro-benchmarks (CRC, stuffing, deframing)   bench/protocol
#   Intel HEX walk against objcopy and srec_cat           bench/hex_tools
#   peak memory of the walk by image size                 bench/hex_tools
#   end-to-end AMSS write against its bound on a pty      bench/throughput
#   1, 4 and 8 phones at once through odm-flash station   bench/station
#   the same write through odm-flash tap, against direct  bench/tap
# Figures depend on the machine; run it on a quiet one.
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
  tap_bench station_bench phone-sim odm-flash >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/protocol/protocol_bench" --benchmark_format=json --benchmark_min_time=0.2 \
  >"$out/protocol.json" 2>/dev/null
"$build/bench/hex_tools/hex_tools_bench" --mb "$hex_mb" | tee "$out/hex.txt" >&2
"$build/bench/throughput/throughput_bench" --mb "$amss_mb" | tee "$out/throughput.txt" >&2
"$build/bench/station/station_bench" | tee "$out/station.txt" >&2
"$build/bench/tap/tap_bench" --mb 8 --rounds 3 | tee "$out/tap.txt" >&2

python3 - "$out" "$hex_mb" "$amss_mb" <<'PY'
import json, re, sys
out, hex_mb, amss_mb = sys.argv[1], sys.argv[2], sys.argv[3]
runs = {b['name']: b for b in json.load(open(f'{out}/protocol.json'))['benchmarks']}
def rate(name):
    b = runs[name]
    return b['bytes_per_second'] / 1e6
def ns(name):
    b = runs[name]
    scale = {'ns': 1, 'us': 1e3, 'ms': 1e6}[b['time_unit']]
    return b['real_time'] * scale
hexr = dict(re.findall(r'^result (\S+) (\S+)$', open(f'{out}/hex.txt').read(), re.M))
thr = open(f'{out}/throughput.txt').read()
tap = open(f'{out}/tap.txt').read()
def tapgrab(label):
    m = re.search(label + r'\s*([\d.]+)', tap)
    if not m:
        sys.exit(f"bench.sh: tap_bench printed no figure for {label!r}")
    return m.group(1)
def grab(label):
    m = re.search(label + r'\s*([\d.]+)', thr)
    if not m:
        sys.exit(f"bench.sh: throughput_bench printed no figure for {label!r}")
    return m.group(1)
frame = runs['BM_FrameAndDeframeBlock']
rows = [
    ('CRC-16/X.25 over a 4096-byte block', f"{rate('BM_Crc'):.0f} MB/s", '',
     'protocol_bench'),
    ('STREAM_WRITE build (CRC + stuffing), random 4 KB', f"{rate('BM_BuildStreamWrite/all_flags:0'):.0f} MB/s",
     f"{ns('BM_BuildStreamWrite/all_flags:0')/1e3:.1f} us per block", 'protocol_bench'),
    ('STREAM_WRITE build, 4 KB of 0x7E (every byte escaped)', f"{rate('BM_BuildStreamWrite/all_flags:1'):.0f} MB/s",
     f"{ns('BM_BuildStreamWrite/all_flags:1')/1e3:.1f} us per block", 'protocol_bench'),
    ('Deframe + FCS test of a 4 KB answer', f"{rate('BM_DeframeBlockAnswer/all_flags:0'):.0f} MB/s",
     f"{ns('BM_DeframeBlockAnswer/all_flags:0')/1e3:.1f} us per block", 'protocol_bench'),
    ('Frame + deframe one block vs the 1 ms poll after it',
     f"{frame['pct_of_1ms_poll']:.2f} % of the poll", 'bound: well under 1 %', 'protocol_bench'),
    (f'Intel HEX block walk ({hex_mb} MiB image)', f"{hexr['hex_walk_mbps']} MB/s of text", '',
     'hex_tools_bench'),
    ('  against objcopy, same file, same run', f"{hexr['objcopy_mbps']} MB/s",
     f"walk {hexr['walk_vs_objcopy']}x objcopy", 'hex_tools_bench'),
    ('  against srec_cat, same file, same run', f"{hexr['srec_cat_mbps']} MB/s",
     f"walk {hexr['walk_vs_srec_cat']}x srec_cat", 'hex_tools_bench'),
]
peaks = sorted(((int(k.split('_')[2][:-3]), v) for k, v in hexr.items() if k.startswith('peak_kb_')))
rows.append(('Peak memory of a walk by image size',
             ', '.join(f'{m} MiB: {int(v)/1024:.1f} MB' for m, v in peaks), 'flat: one 4 KB block held',
             'hex_tools_bench'))
rows += [
    (f'End-to-end AMSS write, {amss_mb} MB, phone-sim on a pty', f"{grab('library, .*?:')} MB/s",
     f"bound {grab('bound .*?:')} MB/s, {grab('ratio to the bound:')} % of it", 'throughput_bench'),
    ('  CPU time per MB sent', f"{grab('CPU time per MB sent:')} ms", '', 'throughput_bench'),
    ('  peak memory, 1 MB and larger image', f"{grab('peak memory after 1 MB image:')} KB / "
     f"{grab('peak memory after [0-9]+ MB image:')} KB", '', 'throughput_bench'),
    ('AMSS write, 8 MB, through odm-flash tap (trace on), 3 rounds', f"{tapgrab('through the tap .mean.:')} MB/s",
     f"direct {tapgrab('direct .mean.:')} MB/s: {tapgrab('tapped / direct:')} %", 'tap_bench'),
]
station = re.findall(r'^\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)s\s+([\d.]+)s$',
                     open(f'{out}/station.txt').read(), re.M)
if not station:
    sys.exit("bench.sh: station_bench printed no figures")
for phones, wall, ratio, cpu, sim in station:
    rows.append((f'Station, {phones} phone(s) at once, mode 1, waits compressed 20x', f'{wall} s',
                 f'{ratio} x one phone' + (' (goal: at most 1.15 x)' if phones == '8' else ''),
                 'station_bench'))
    rows.append((f'  CPU time per phone: station and jobs / phone-sim', f'{cpu} s / {sim} s', '',
                 'station_bench'))
print('| measure | result | against | program |')
print('|---|---|---|---|')
for r in rows:
    print('| ' + ' | '.join(r) + ' |')
PY
