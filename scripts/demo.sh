#!/usr/bin/env bash
# The README's main command: sets up what is missing, builds, and flashes a
# virtual phone (phone-sim) with a generated image set through the shipped
# library. The job's fixed waits are compressed unless --real-time is given;
# other options go to `odm-flash demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/linux/tools/odm-flash/odm-flash demo "$@"
