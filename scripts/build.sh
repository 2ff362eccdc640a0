#!/usr/bin/env bash
# Builds the 32-bit Windows build (build/win32) and the Linux build
# (build/linux), which knows where the Windows one lies for its Wine tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DODM_WIN32_BUILD_DIR="$PWD/build/win32" >/dev/null
cmake --build build/linux -j "$jobs"
