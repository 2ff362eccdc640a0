#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine in the project's own prefix.
# WINEPREFIX may be given; the default lies in the system's temp folder.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/odm-wineprefix-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.odm-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.odm-ready"
  fi
) 9>"$WINEPREFIX.lock"
# A persistent server, and Wine's own services started by a throw-away run,
# all with their output discarded: whatever starts them keeps its stdout and
# stderr open for their whole life, and a reader waiting for end-of-file on
# the program's output would hang.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
exec wine "$@"
