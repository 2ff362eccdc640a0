#!/usr/bin/env bash
# Builds, all in Release:
#   build/win32  the 32-bit Windows build: the shipped DLL and the tools, and
#                the test programs where this build is the one run under Wine;
#   build/win64  the same sources for x86_64, only where the Windows tests take
#                the 64-bit Wine route (no 32-bit execution on this machine);
#   build/linux  the Linux build, which knows where the Windows builds lie.
# ODM_WERROR=ON makes warnings errors (the test command's check builds); a
# plain build leaves them warnings. ODM_WINE_ROUTE=32|64 forces the route,
# otherwise scripts/wine-route.sh finds it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/compiler-cache.sh
jobs=$(nproc)
werror=${ODM_WERROR:-OFF}
route=$(bash scripts/wine-route.sh)

build() {  # dir, then configure options
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DODM_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# On the 64-bit route nothing runs the 32-bit build's own test programs, so
# it builds only the host that loads its DLL (read statically there).
programs=all
if [ "$route" = 64 ]; then
  programs=dll-host
fi
build build/win32 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DODM_WINDOWS_PROGRAMS="$programs"
wine_build=$PWD/build/win32
if [ "$route" = 64 ]; then
  build build/win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake"
  wine_build=$PWD/build/win64
fi
build build/linux -DODM_WIN32_BUILD_DIR="$PWD/build/win32" -DODM_WINE_BUILD_DIR="$wine_build" \
  -DODM_WINE_ROUTE="$route"
