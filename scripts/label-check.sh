#!/usr/bin/env bash
# Fails when the labels of a built test tree cannot be trusted:
#  - a test carries no label (a stage that selects by label would skip it);
#  - a label named in a LABELS clause of tests/**/CMakeLists.txt selects no
#    test (a list of labels cut down to its first one, a label mangled by a
#    formatter);
#  - a label expression that a script of scripts/ passes to ctest (-L, -LE)
#    selects no test (a stage that would run nothing and pass).
# Run it on a build whose test programs are built (tests are found by running
# them), normally build/linux:
#
#   scripts/label-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "label-check: $build holds no test tree" >&2
  exit 1
fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT
ctest --test-dir "$build" --show-only=json-v1 >"$json"

python3 - "$json" "$build" <<'PY'
import json, pathlib, re, subprocess, sys

tests = json.load(open(sys.argv[1]))["tests"]
build = sys.argv[2]
failures = []

def labels_of(test):
    for prop in test.get("properties", []):
        if prop["name"] == "LABELS":
            return prop["value"]
    return []

if not tests:
    failures.append("the build holds no tests")
carried = set()
unlabelled = []
for test in tests:
    labels = labels_of(test)
    if not labels:
        unlabelled.append(test["name"].split("  #")[0])
    carried.update(labels)
if unlabelled:
    shown = ", ".join(unlabelled[:5]) + (", ..." if len(unlabelled) > 5 else "")
    failures.append(f"{len(unlabelled)} tests without a label: {shown}")

# Labels the CMake files give (the words after LABELS up to the next keyword
# or the closing parenthesis).
keywords = {"SOURCES", "LIBS", "LABELS", "TIMEOUT"}
named = set()
for cmake in pathlib.Path("tests").rglob("CMakeLists.txt"):
    words = re.findall(r"[^\s()]+|[()]", re.sub(r"#.*", "", cmake.read_text()))
    for i, word in enumerate(words):
        if word != "LABELS":
            continue
        for label in words[i + 1:]:
            # A keyword of ours, or a test property (FIXTURES_REQUIRED,
            # TIMEOUT, ...), ends the list: labels are lower case.
            if label in keywords or label in "()" or re.fullmatch(r"[A-Z][A-Z0-9_]+", label):
                break
            if "$" in label:
                continue
            for part in label.strip('"').split(";"):
                if part:
                    named.add((str(cmake), part))
for cmake, label in sorted(named):
    if label not in carried and not cmake.startswith("tests/windows/programs/"):
        failures.append(f"label '{label}' of {cmake} is carried by no test")

# Label expressions the scripts select with, and how many tests each selects.
def count(args):
    out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *args],
                         capture_output=True, text=True, check=True).stdout
    return len(json.loads(out)["tests"])

for script in sorted(pathlib.Path("scripts").glob("*.sh")):
    text = script.read_text()
    for option, expr in re.findall(r"(?<![\w-])(-LE|-L)\s+'([^']+)'", text):
        selected = count(["-L", expr])
        print(f"{script}: {option} '{expr}' matches {selected} tests")
        if selected == 0:
            failures.append(f"{script}: {option} '{expr}' matches no test")

print(f"label-check: {len(tests)} tests, labels {', '.join(sorted(carried))}")
for failure in failures:
    print("label-check: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
