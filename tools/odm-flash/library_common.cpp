#include "library.h"
#include "paths.h"

namespace odmtool {

// The library is looked for beside the program, as the build places it;
// an installed program finds it in the library folder of its own prefix.
std::string DefaultLibraryPath() {
  std::string dir = DirName(SelfExecutablePath());
  std::string beside = JoinPath(dir, LibraryFileName());
#ifdef ODM_INSTALLED_LIBRARY
  if (!IsReadableFile(beside)) return JoinPath(dir, ODM_INSTALLED_LIBRARY);
#endif
  return beside;
}

}  // namespace odmtool
