#!/usr/bin/env bash
# The Windows tree as a new user configures it on Linux: the toolchain file
# and whatever generator CMake picks (Unix Makefiles), and Ninja, which the
# project's own scripts use. Each builds the import library for Microsoft's
# linker, the target whose command runs in a folder of the build tree.
#   generators_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
  generators+=(Ninja)
fi
for generator in "${generators[@]}"; do
  dir="$work/${generator// /-}"
  if ! cmake -S "$src" -B "$dir" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
    -DODM_BUILD_TESTS=OFF -DODM_BUILD_BENCH=OFF >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    echo "generators_test: configure with $generator failed" >&2
    exit 1
  fi
  if ! cmake --build "$dir" --target odm-msvc-import-lib >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "generators_test: the import library does not build with $generator" >&2
    exit 1
  fi
  if [ ! -s "$dir/packaging/Olv_HX519_DownloadLib.lib" ]; then
    echo "generators_test: $generator built no import library" >&2
    exit 1
  fi
  echo "generators_test: $generator builds the import library"
done
