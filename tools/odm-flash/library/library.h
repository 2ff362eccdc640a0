// Loading the flash library at run time, the way every host tool uses it:
// from a file named by its full path, never through a search path that
// includes the current folder.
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

// The library file beside the running program; "" when the program's own
// path is unknown (the tool then refuses rather than search for it).
std::string DefaultLibraryPath();

// The full path of the library to load: --lib made absolute, or the file
// beside the program. "" with *error set when there is none.
std::string ResolveLibraryPath(const std::string& lib, std::string* error);

// Loads the library by its full path and finds ODM_Flash. The library stays
// loaded for the life of the process: its worker may still run when we leave.
FlashLibrary LoadFlashLibrary(const std::string& path);

// Windows: takes the current folder out of the DLL search for this process
// and whatever it loads. Call first thing. Nothing to do elsewhere.
void HardenLibrarySearch();

// The library's version resource read from its file without loading it:
// "InternalName HX519_DLib, FileVersion 2009, 16, 3, 2". "" with *error.
std::string LibraryVersion(const std::string& path, std::string* error);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_LIBRARY_H
