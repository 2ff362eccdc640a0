# Sourced by the build scripts. Compiles through ccache where it is
# installed, so that a second build of the same sources (the next test run,
# another clone on the same machine) takes its objects from the cache. CMake
# reads these variables when it first configures a build folder.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths below the project root are hashed relative to it, so a clone in
  # another folder finds the same objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi
