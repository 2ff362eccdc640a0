// Where the tool looks for the flash library when no path is given.
#include "library/library.h"
#include "paths/paths.h"

namespace odmtool {

// The library is looked for beside the program, as the build places it;
// an installed program finds it in the library folder of its own prefix.
std::string DefaultLibraryPath() {
  std::string self = SelfExecutablePath();
  if (self.empty()) return std::string();
  std::string dir = DirName(self);
  std::string beside = JoinPath(dir, LibraryFileName());
#ifdef ODM_INSTALLED_LIBRARY
  // Only a library that is there: when neither is, the error names the
  // place beside the program, where a build puts it.
  const std::string installed = JoinPath(dir, ODM_INSTALLED_LIBRARY);
  if (!IsReadableFile(beside) && IsReadableFile(installed)) return installed;
#endif
  return beside;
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
