#include "library.h"
#include "paths.h"

namespace odmtool {

// The library is looked for beside the program, as the build places it.
std::string DefaultLibraryPath() {
  std::string self = SelfExecutablePath();
  if (self.empty()) return std::string();
  return JoinPath(DirName(self), LibraryFileName());
}

std::string ResolveLibraryPath(const std::string& lib, std::string* error) {
  if (lib.empty()) {
    std::string path = DefaultLibraryPath();
    if (path.empty())
      *error = "cannot tell where odm-flash itself lies; name the library with --lib";
    return path;
  }
  std::string path = AbsolutePath(lib);
  if (path.empty()) *error = "cannot load " + lib + ": no such file";
  return path;
}

}  // namespace odmtool
