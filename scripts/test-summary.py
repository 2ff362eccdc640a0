#!/usr/bin/env python3
"""The test command's closing table.

Reads the run folder that scripts/test.sh fills: stages.tsv (stage, exit
status, seconds per line) and junit/*.xml (what ctest, the fuzz script and
the sanitizer script report, one file per run, named after its stage). A
stage with JUnit files counts their test cases; a stage without counts as
one check. Prints one row per stage, each skip reason with the tests it
skipped, and last "N passed, N failed, N skipped". Exits 1 when anything
failed, or when a stage that runs tests reported none.

    test-summary.py RUN_DIR ROUTE [FORCED]
"""
import collections
import pathlib
import sys
import xml.etree.ElementTree as ET

# Stages whose JUnit files are named after them (tests.xml, fuzz.xml,
# sanitize-*.xml); every other stage is a single check.
JUNIT_PREFIX = {"tests": "tests", "fuzzing": "fuzz", "sanitizers": "sanitize"}


def skip_reason(case):
    """The text GoogleTest prints after 'Skipped' in the test's output."""
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            reason = lines[i + 1].strip()
            if reason and not reason.startswith("[  SKIPPED ]"):
                return reason
    return "skipped without a reason"


def count_junit(files):
    passed, failed, skips, failures = 0, 0, collections.defaultdict(list), []
    for path in files:
        root = ET.parse(path).getroot()
        for case in root.iter("testcase"):
            name = case.get("name")
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1
                failures.append(name)
            elif case.find("skipped") is not None:
                skips[skip_reason(case)].append(name)
            elif case.get("status", "run") == "run":
                passed += 1
            else:  # "Not Run": a missing program or a disabled test
                failed += 1
                failures.append(f"{name} (not run)")
    return passed, failed, skips, failures


def main():
    run_dir = pathlib.Path(sys.argv[1])
    route = sys.argv[2]
    forced = len(sys.argv) > 3 and sys.argv[3] != ""
    rows, all_skips, all_failures = [], collections.defaultdict(list), []
    total = collections.Counter()
    for line in (run_dir / "stages.tsv").read_text().splitlines():
        stage, rc, seconds = line.split("\t")
        rc = int(rc)
        prefix = JUNIT_PREFIX.get(stage)
        files = sorted((run_dir / "junit").glob(f"{prefix}*.xml")) if prefix else []
        if prefix:
            passed, failed, skips, failures = count_junit(files)
            skipped = sum(len(v) for v in skips.values())
            if rc != 0 and failed == 0:
                failed, failures = 1, [f"{stage}: exit status {rc}"]
            if passed + failed + skipped == 0:
                failed, failures = 1, [f"{stage}: no test reported"]
            for reason, names in skips.items():
                all_skips[reason] += names
        else:
            passed, failed, skipped = (1, 0, 0) if rc == 0 else (0, 1, 0)
            failures = [] if rc == 0 else [f"{stage}: exit status {rc}, see {run_dir / stage}.log"]
        all_failures += failures
        result = "FAILED" if failed else ("skipped" if passed == 0 else "passed")
        rows.append((stage, result, passed, failed, skipped, int(seconds)))
        total.update(passed=passed, failed=failed, skipped=skipped, seconds=int(seconds))

    how = "forced by ODM_WINE_ROUTE" if forced else "found on this machine"
    if route == "64":
        print(f"Wine route: 64-bit ({how}): the x86_64 Windows build ran under wine64; "
              "the 32-bit DLL was checked statically")
    else:
        print(f"Wine route: 32-bit ({how}): the 32-bit DLL ran under Wine")
    print()
    print(f"{'stage':<12} {'result':<8} {'passed':>7} {'failed':>7} {'skipped':>8} {'seconds':>8}")
    for stage, result, passed, failed, skipped, seconds in rows:
        print(f"{stage:<12} {result:<8} {passed:>7} {failed:>7} {skipped:>8} {seconds:>8}")
    print(f"{'total':<12} {'':<8} {total['passed']:>7} {total['failed']:>7} "
          f"{total['skipped']:>8} {total['seconds']:>8}")
    for reason, names in sorted(all_skips.items()):
        print(f"skipped ({reason}): {len(names)}: {', '.join(sorted(names))}")
    for name in all_failures:
        print(f"failed: {name}")
    print(f"{total['passed']} passed, {total['failed']} failed, {total['skipped']} skipped")
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
