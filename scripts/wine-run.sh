#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix: a 32-bit
# program under 32-bit Wine, a 64-bit one under wine64 (in a 64-bit prefix).
# The kind is read from the program's PE header; ODM_WINE_ARCH=32|64 says it
# where the first argument is no program file (a Wine builtin such as cmd).
# WINEPREFIX may be given; the default lies in the system's temp folder.
set -euo pipefail

# The machine field of a PE file: 014c for i386, 8664 for x86-64.
pe_arch() {
  local off machine
  off=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
  [ -n "$off" ] || return 0
  machine=$(od -An -tx2 -j$((off + 4)) -N2 "$1" 2>/dev/null | tr -d ' ') || return 0
  case "$machine" in
    014c) echo 32 ;;
    8664) echo 64 ;;
  esac
}

arch=${ODM_WINE_ARCH:-}
if [ -z "$arch" ] && [ $# -ge 1 ] && [ -f "$1" ]; then arch=$(pe_arch "$1"); fi
arch=${arch:-32}

if [ "$arch" = 64 ]; then
  wine=/usr/lib/wine/wine64
  server=/usr/lib/wine/wineserver64
  export WINEARCH=win64 WINELOADER=$wine
  default_prefix=odm-wine64prefix
else
  wine=/usr/lib/wine/wine
  server=/usr/lib/wine/wineserver32
  [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
  export WINEARCH=win32
  default_prefix=odm-wineprefix
fi
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/$default_prefix-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.odm-ready" ]; then
    # Only a prefix that came up is marked ready: a Wine that cannot run
    # here must fail again next time, not find a half-made prefix.
    if "$wine" wineboot -i >/dev/null 2>&1 </dev/null; then
      "$server" -w >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.odm-ready"
    fi
  fi
) 9>"$WINEPREFIX.lock"
# A persistent server, and Wine's own services started by a throw-away run,
# all with their output discarded: whatever starts them keeps its stdout and
# stderr open for their whole life, and a reader waiting for end-of-file on
# the program's output would hang.
"$server" -p >/dev/null 2>&1 </dev/null || true
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null || true
exec "$wine" "$@"
