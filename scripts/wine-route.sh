#!/usr/bin/env bash
# Prints which Wine route this machine takes for the Windows tests:
#   32  32-bit Windows programs run here: the shipped i686 DLL runs under Wine;
#   64  they do not (Debian's 32-bit Wine loader ends in "Exec format error"
#       on some x86_64 machines): the same Windows sources, built for x86_64,
#       run under wine64, and what needs the i686 DLL itself is skipped.
# ODM_WINE_ROUTE=32|64 forces a route. Otherwise a tiny i686 program is
# built and run under 32-bit Wine: the answer is what it does, not a guess
# from the machine's name.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${ODM_WINE_ROUTE:-}" in
  32 | 64) echo "$ODM_WINE_ROUTE"; exit 0 ;;
  "") ;;
  *) echo "wine-route: ODM_WINE_ROUTE must be 32 or 64, not '$ODM_WINE_ROUTE'" >&2; exit 2 ;;
esac
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("odm-wine-32-ok"); return 0; }\n' >"$dir/probe.c"
if i686-w64-mingw32-gcc -o "$dir/probe.exe" "$dir/probe.c" 2>/dev/null &&
  timeout 300 bash scripts/wine-run.sh "$dir/probe.exe" </dev/null 2>/dev/null | grep -q odm-wine-32-ok; then
  echo 32
else
  echo 64
fi
