#!/usr/bin/env bash
# Sets up what is missing, builds both libraries and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format-check.sh
bash scripts/build.sh
# The Windows programs run under Wine from the Linux build's drivers
# (tests/windows/), which also check the DLL itself.
echo "== tests (Linux build, and the Windows build under Wine)"
ctest --test-dir build/linux --output-on-failure -j "$(nproc)"
