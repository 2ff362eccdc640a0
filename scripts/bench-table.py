#!/usr/bin/env python3
"""The Markdown table of results that scripts/bench.sh prints for docs/benchmarks.md.

Reads the figures the benchmark programs wrote with --json into one folder:
protocol.json (Google Benchmark's own JSON), hex.json, throughput.json,
station.json, tap.json, line.json and timer.json. Every figure is read by its key; one that is
missing, or is not a number, ends the script with a message naming the
program and the key, rather than a table with a hole or a guess in it.

    bench-table.py FOLDER
"""
import json
import math
import pathlib
import sys


def fail(message):
    sys.exit(f"bench.sh: {message}")


class Figures:
    """One program's JSON figures, read by key path."""

    def __init__(self, program, doc, where=""):
        self.program, self.doc, self.where = program, doc, where

    def _name(self, keys):
        name = self.where
        for key in keys:
            name += f"[{key}]" if isinstance(key, int) else (f".{key}" if name else key)
        return name

    def get(self, *keys):
        value = self.doc
        for key in keys:
            try:
                value = value[key]
            except (KeyError, IndexError, TypeError):
                fail(f"{self.program} --json gave no figure {self._name(keys)!r}")
        return value

    def num(self, *keys):
        value = self.get(*keys)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
            fail(f"{self.program} --json gave {json.dumps(value)} for {self._name(keys)!r}, not a number")
        return value

    def items(self, key):
        """The entries of a list figure, which must hold at least one."""
        value = self.get(key)
        if not isinstance(value, list) or not value:
            fail(f"{self.program} --json gave no entries in {self._name([key])!r}")
        return [Figures(self.program, item, self._name([key, i])) for i, item in enumerate(value)]


def load(folder, program, name):
    path = folder / name
    try:
        return Figures(program, json.loads(path.read_text()))
    except (OSError, ValueError) as error:
        fail(f"{program}: no JSON figures in {path}: {error}")


def protocol_figures(folder):
    """Google Benchmark's runs by name, each with real_time in ns."""
    doc = load(folder, "protocol_bench", "protocol.json")
    runs = {}
    for run in doc.items("benchmarks"):
        runs[run.get("name")] = run.doc
    return Figures("protocol_bench", runs)


def main():
    folder = pathlib.Path(sys.argv[1])
    runs = protocol_figures(folder)
    hexr = load(folder, "hex_tools_bench", "hex.json")
    thr = load(folder, "throughput_bench", "throughput.json")
    station = load(folder, "station_bench", "station.json")
    tap = load(folder, "tap_bench", "tap.json")
    line = load(folder, "line_bench", "line.json")
    timer = load(folder, "timer_bench", "timer.json")

    def rate(name):
        return runs.num(name, "bytes_per_second") / 1e6

    def us(name):
        unit = runs.get(name, "time_unit")
        scale = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}.get(unit)
        if scale is None:
            fail(f"protocol_bench --json gave an unknown time unit {unit!r} for {name!r}")
        return runs.num(name, "real_time") * scale

    hex_mb, amss_mb = hexr.num("mib"), thr.num("mb")
    rows = [
        ("CRC-16/X.25 over a 4096-byte block", f"{rate('BM_Crc'):.0f} MB/s", "", "protocol_bench"),
    ]
    for label, name in [("STREAM_WRITE build (CRC + stuffing), random 4 KB", "BM_BuildStreamWrite/all_flags:0"),
                        ("STREAM_WRITE build, 4 KB of 0x7E (every byte escaped)",
                         "BM_BuildStreamWrite/all_flags:1"),
                        ("Deframe + FCS test of a 4 KB answer", "BM_DeframeBlockAnswer/all_flags:0")]:
        rows.append((label, f"{rate(name):.0f} MB/s", f"{us(name):.1f} us per block", "protocol_bench"))
    rows += [
        ("Frame + deframe one block vs the 1 ms poll after it",
         f"{runs.num('BM_FrameAndDeframeBlock', 'pct_of_1ms_poll'):.2f} % of the poll",
         "bound: well under 1 %", "protocol_bench"),
        (f"Intel HEX block walk ({hex_mb} MiB image)", f"{hexr.num('hex_walk_mbps'):.0f} MB/s of text", "",
         "hex_tools_bench"),
    ]
    for tool in ("objcopy", "srec_cat"):
        rows.append((f"  against {tool}, same file, same run", f"{hexr.num(f'{tool}_mbps'):.0f} MB/s",
                     f"walk {hexr.num(f'walk_vs_{tool}'):.2f}x {tool}", "hex_tools_bench"))
    peaks = sorted((p.num("mib"), p.num("kb")) for p in hexr.items("peak_kb"))
    rows.append(("Peak memory of a walk by image size",
                 ", ".join(f"{mib} MiB: {kb / 1024:.1f} MB" for mib, kb in peaks),
                 "flat: one 4 KB block held", "hex_tools_bench"))
    rows += [
        (f"End-to-end AMSS write, {amss_mb} MB, phone-sim on a pty", f"{thr.num('library_mbps'):.2f} MB/s",
         f"bound {thr.num('bound_mbps'):.2f} MB/s, {thr.num('ratio_to_bound_pct'):.1f} % of it",
         "throughput_bench"),
        ("  against the line's bound (host waits in poll())", f"{thr.num('poll_bound_mbps'):.2f} MB/s",
         f"library at {thr.num('ratio_to_poll_bound_pct'):.1f} % of it (goal: 50 %)", "throughput_bench"),
        ("  CPU time per MB sent", f"{thr.num('cpu_ms_per_mb'):.2f} ms", "", "throughput_bench"),
        ("  peak memory, 1 MB and larger image",
         f"{thr.num('peak_kb_1mb')} KB / {thr.num('peak_kb_large')} KB", "", "throughput_bench"),
        (f"AMSS write, {tap.num('mb')} MB, through odm-flash tap (trace on), {tap.num('rounds')} rounds",
         f"{tap.num('tapped_mbps'):.2f} MB/s",
         f"direct {tap.num('direct_mbps'):.2f} MB/s: {tap.num('tapped_vs_direct_pct'):.1f} %", "tap_bench"),
        (f"Mode-1 job, 115200-baud line, answers in 3-byte pieces ({line.num('amss_kb')} KB AMSS)",
         f"{line.num('job_time_s'):.1f} s",
         f"line estimate {line.num('line_time_s') + line.num('fixed_waits_s'):.1f} s: "
         f"{line.num('vs_line_estimate'):.3f} x (transfer alone {line.num('transfer_vs_line'):.3f} x)",
         "line_bench"),
        ("Cable pulled in the middle of the AMSS transfer",
         f"failed {line.num('pull_to_end_s'):.3f} s after the pull", "", "line_bench"),
        ("Mode-0 job's active part, every sleep and wait on a 15.625 ms tick",
         f"{timer.num('job_15ms_s'):.2f} s",
         f"1 ms tick {timer.num('job_1ms_s'):.2f} s: {timer.num('job_ratio'):.3f} x (goal: 1.05 x)",
         "timer_bench"),
        ("Mode-0 job's active part, waits on a 15.625 ms tick, sleeps on a high-resolution timer",
         f"{timer.num('job_15ms_exact_sleeps_s'):.2f} s",
         f"1 ms tick {timer.num('job_1ms_s'):.2f} s: {timer.num('job_exact_sleeps_ratio'):.3f} x "
         "(Windows 10 1803 and later)",
         "timer_bench"),
        ("Phone silent to CMD_NOP, on a 15.625 ms tick", f"{timer.num('silent_15ms_s'):.2f} s to fail",
         f"1 ms tick {timer.num('silent_1ms_s'):.2f} s: {timer.num('silent_ratio'):.3f} x (goal: 1.05 x)",
         "timer_bench"),
    ]
    speed_up = station.num("speed_up")
    for run in station.items("runs"):
        phones = run.num("phones")
        goal = {8: " (goal: at most 1.15 x)", 32: " (goal: at most 1.25 x)"}.get(phones, "")
        rows.append((f"Station, {phones} phone(s) at once, mode 1, waits compressed {speed_up}x",
                     f"{run.num('wall_s'):.2f} s",
                     f"{run.num('vs_one'):.3f} x one phone" + goal,
                     "station_bench"))
        rows.append(("  CPU time per phone: station and jobs / phone-sim",
                     f"{run.num('station_cpu_s_per_phone'):.3f} s / {run.num('phone_sim_cpu_s_per_phone'):.3f} s",
                     "", "station_bench"))
        rows.append(("  Floor under their erases: bare pty round trips at once, one answering thread / a thread a port",
                     f"{run.num('pty_floor_one_thread_s'):.2f} s / {run.num('pty_floor_thread_per_port_s'):.2f} s",
                     f"best possible {run.num('best_possible_vs_one'):.3f} x one phone",
                     "station_bench"))
    print("| measure | result | against | program |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
