#!/usr/bin/env bash
# Sets up what is missing, builds both libraries and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format-check.sh
bash scripts/build.sh
echo "== Windows build under Wine"
ctest --test-dir build/win32 --output-on-failure
echo "== Linux build"
ctest --test-dir build/linux --output-on-failure -j "$(nproc)"
