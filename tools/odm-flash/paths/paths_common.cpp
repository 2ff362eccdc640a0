// Path joining and the tool's own folder, the same on both platforms.
#include <cstdio>

#include "paths/paths.h"

namespace odmtool {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  if (last == '/' || last == PathSeparator()) return dir + name;
  return dir + PathSeparator() + name;
}

std::string DirName(const std::string& path) {
  size_t cut = path.find_last_of(std::string("/") + PathSeparator());
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool IsReadableFile(const std::string& path) {
  // Opened the way the library opens it.
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace odmtool
