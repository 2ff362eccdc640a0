#include "library.h"
#include "paths.h"

namespace odmtool {

// The library is looked for beside the program, as the build places it.
std::string DefaultLibraryPath() {
  return JoinPath(DirName(SelfExecutablePath()), LibraryFileName());
}

}  // namespace odmtool
