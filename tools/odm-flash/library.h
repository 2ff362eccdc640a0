// Loading the flash library at run time, the way every host tool uses it.
#ifndef ODM_FLASH_TOOL_LIBRARY_H
#define ODM_FLASH_TOOL_LIBRARY_H

#include <string>

#include "odm_flash.h"

namespace odmtool {

struct FlashLibrary {
  std::string path;
  PFN_ODM_Flash flash = nullptr;  // null when loading failed
  std::string error;
};

// The library file beside the running program.
std::string DefaultLibraryPath();

// Loads the library and finds ODM_Flash. The library stays loaded for the
// life of the process: its worker thread may still run when we leave.
FlashLibrary LoadFlashLibrary(const std::string& path);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_LIBRARY_H
