#!/usr/bin/env bash
# Makes a release: the Debian packages from the Linux build and the Windows
# zip from the 32-bit build, both in one folder, and prints their paths and
# sizes.
#
#   scripts/release.sh [OUT_DIR]     (default build/release)
#
# It sets up what is missing, then configures and builds build/release-linux
# and build/release-win32 (Release, without tests and benchmarks).
# ODM_RELEASE_LINUX_BUILD and ODM_RELEASE_WIN32_BUILD name other build
# folders (such as the test command's build/linux and build/win32), and
# ODM_RELEASE_NO_BUILD=1 packages those as they are, building nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build/release}")
linux=$(realpath -m "${ODM_RELEASE_LINUX_BUILD:-build/release-linux}")
win32=$(realpath -m "${ODM_RELEASE_WIN32_BUILD:-build/release-win32}")

if [ "${ODM_RELEASE_NO_BUILD:-0}" != 1 ]; then
  bash scripts/setup.sh
  release_build() {  # dir, then configure options
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DODM_BUILD_TESTS=OFF \
      -DODM_BUILD_BENCH=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)" >/dev/null
  }
  echo "release: building $win32 (32-bit Windows)"
  release_build "$win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
  echo "release: building $linux (Linux)"
  release_build "$linux"
fi

for dir in "$linux" "$win32"; do
  if [ ! -f "$dir/CPackConfig.cmake" ]; then
    echo "release: $dir is not a configured build folder" >&2
    exit 1
  fi
done

# cpack writes into OUT_DIR and stages in OUT_DIR/_CPack_Packages, which goes.
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.zip
package() {  # build folder, generator
  local log
  if ! log=$(cd "$1" && cpack -G "$2" -B "$out" 2>&1); then
    echo "$log" >&2
    echo "release: cpack -G $2 failed in $1" >&2
    exit 1
  fi
}
package "$linux" DEB
package "$win32" ZIP
rm -rf "$out/_CPack_Packages"

# cpack gives a package holding a shared library postinst and postrm scripts
# that call ldconfig; the library's package activates dpkg's ldconfig
# trigger instead (packaging/debian/triggers), so those scripts go and the
# package is built again by dpkg-deb.
for deb in "$out"/*.deb; do
  tree=$(mktemp -d)
  dpkg-deb -R "$deb" "$tree"
  dropped=0
  for script in postinst postrm; do
    if [ -f "$tree/DEBIAN/$script" ] && grep -q ldconfig "$tree/DEBIAN/$script"; then
      rm "$tree/DEBIAN/$script"
      dropped=1
    fi
  done
  if [ "$dropped" = 1 ]; then
    dpkg-deb --root-owner-group -b "$tree" "$deb" >/dev/null
  fi
  rm -rf "$tree"
done

for f in "$out"/*.deb "$out"/*.zip; do
  printf '%s\t%s bytes\n' "$f" "$(stat -c %s "$f")"
done
