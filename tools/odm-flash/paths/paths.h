// File-system details that differ between the platforms.
#ifndef ODM_FLASH_TOOL_PATHS_H
#define ODM_FLASH_TOOL_PATHS_H

#include <string>

namespace odmtool {

// The separator the library puts between the loader folder and a loader's
// name, so that the tool checks the very file the job will open.
char PathSeparator();

std::string JoinPath(const std::string& dir, const std::string& name);

// The folder part of a path ("" when it has none).
std::string DirName(const std::string& path);

// Full path of the running program.
std::string SelfExecutablePath();

// File name of the shipped library on this platform.
const char* LibraryFileName();

bool IsReadableFile(const std::string& path);

// The user's folder for programs' data ("" when it cannot be told).
std::string UserDataFolder();

// The full path of an existing file; "" when there is no such file.
std::string AbsolutePath(const std::string& path);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_PATHS_H
