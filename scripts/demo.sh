#!/usr/bin/env bash
# The README's main command: sets up what is missing, builds the Linux
# library, odm-flash and phone-sim, and flashes a virtual phone with a
# generated image set through the shipped library. Each set-up and build step
# prints one line with its time; their full output goes to build/demo.log,
# named when a step fails. The job's fixed waits are compressed unless
# --real-time is given; other options go to `odm-flash demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=$PWD/build/demo.log
: >"$log"

step() {  # title, then the command
  local title=$1 start=$SECONDS
  shift
  printf 'demo: %s ... ' "$title"
  if "$@" >>"$log" 2>&1; then
    echo "$((SECONDS - start)) s"
  else
    echo "failed after $((SECONDS - start)) s"
    echo "demo: the full output is in $log" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

step "set-up" bash scripts/setup.sh
step "configure" cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Release
step "build the library, odm-flash and phone-sim" \
  cmake --build build/linux -j "$(nproc)" --target odm-flash phone-sim
exec build/linux/tools/odm-flash/odm-flash demo "$@"
