#!/usr/bin/env bash
# Installs what building and testing need, only what is missing. Quiet when all is present.
#   scripts/setup.sh           what the builds and the demo need
#   scripts/setup.sh --tests   and what only tests need (a headless browser, xmllint,
#                              lintian for the release packages, a PostgreSQL 15
#                              server for the line database's tests)
# The job records need SQLite (libsqlite3-dev) on every bench; the line
# database's client, libpq (libpq-dev), is small and built in when present,
# so the demo's set-up installs both, and only --tests brings a server.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

packages=(g++ cmake ninja-build make libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 binutils srecord faketime
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  nlohmann-json3-dev libcli11-dev jq pkgconf dpkg-dev
  clang clang-format clang-tidy libclang-rt-14-dev python3 socat ccache help2man
  libsqlite3-dev libpq-dev)
if [ "${1:-}" = --tests ]; then
  packages+=(chromium libxml2-utils lintian postgresql)
fi
for p in "${packages[@]}"; do
  have "$p" || need+=("$p")
done

wine_needed=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then wine_needed=1; fi
have wine || wine_needed=1
have wine32:i386 || wine_needed=1

export DEBIAN_FRONTEND=noninteractive
if [ "${#need[@]}" -gt 0 ] || [ "$wine_needed" -eq 1 ]; then
  echo "setup: installing ${need[*]} $( [ $wine_needed -eq 1 ] && echo wine wine32:i386 )"
  if [ "$wine_needed" -eq 1 ]; then
    dpkg --add-architecture i386
  fi
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  pkgs=("${need[@]}")
  [ "$wine_needed" -eq 1 ] && pkgs+=(wine wine32:i386)
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
fi

# The -posix mingw compilers give std::thread and friends; make them the default.
for arch in i686 x86_64; do
  for t in gcc g++; do
    alt=/usr/bin/$arch-w64-mingw32-$t-posix
    if [ -x "$alt" ] && [ "$(readlink -f /usr/bin/$arch-w64-mingw32-$t)" != "$(readlink -f "$alt")" ]; then
      update-alternatives --set $arch-w64-mingw32-$t "$alt" >/dev/null 2>&1 || true
    fi
  done
done
exit 0
