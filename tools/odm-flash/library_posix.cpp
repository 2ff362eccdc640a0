#include <dlfcn.h>

#include "library.h"
#include "paths.h"

namespace odmtool {

FlashLibrary LoadFlashLibrary(const std::string& path) {
  FlashLibrary lib;
  lib.path = path;
  // A bare name would make dlopen search the system folders instead.
  std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return lib;
  }
  lib.flash = reinterpret_cast<PFN_ODM_Flash>(dlsym(handle, "ODM_Flash"));
  if (lib.flash == nullptr) lib.error = path + " does not export ODM_Flash";
  return lib;
}

}  // namespace odmtool
