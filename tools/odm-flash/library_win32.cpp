#include <windows.h>

#include "library.h"
#include "paths.h"

namespace odmtool {

FlashLibrary LoadFlashLibrary(const std::string& path) {
  FlashLibrary lib;
  lib.path = path;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    lib.error = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return lib;
  }
  // The export's plain name and the calling convention of a function pointer.
  lib.flash =
      reinterpret_cast<PFN_ODM_Flash>(reinterpret_cast<void*>(GetProcAddress(module, "ODM_Flash")));
  if (lib.flash == nullptr) lib.error = path + " does not export ODM_Flash";
  return lib;
}

}  // namespace odmtool
