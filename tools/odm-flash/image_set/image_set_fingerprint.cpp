// The fingerprint of an image set: what lets a job take the station's check
// for its files without checking them again, and only while they are the
// files that were checked.
#include <filesystem>
#include <fstream>

#include "image_set/image_set.h"
#include "paths/paths.h"

namespace odmtool {
namespace {

// FNV-1a, 64 bits: no defence against a forger, but any change of a byte,
// a size or a path changes it.
class Fnv64 {
 public:
  void Add(const void* data, size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
      hash_ = (hash_ ^ bytes[i]) * 0x100000001B3ull;
    }
  }
  void Add(const std::string& text) { Add(text.c_str(), text.size() + 1); }
  // Written out digit by digit: the Windows C runtime's printf is not
  // relied on for 64-bit values.
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15, shift = 0; i >= 0; --i, shift += 4) text[i] = kDigits[(hash_ >> shift) & 15];
    return text;
  }

 private:
  unsigned long long hash_ = 0xCBF29CE484222325ull;
};

// Only regular files are read; false for a file that is there but is none
// (a FIFO, a device, a folder), which no fingerprint may vouch for.
bool AddFile(Fnv64& fnv, const std::string& path) {
  fnv.Add(path);
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  const int kind = failed ? -1 : static_cast<int>(status.type());
  fnv.Add(&kind, sizeof(kind));
  if (failed || !std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_regular_file(status)) return false;
  std::ifstream in(path, std::ios::binary);
  char buffer[65536];
  unsigned long long size = 0;
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    fnv.Add(buffer, static_cast<size_t>(in.gcount()));
    size += static_cast<unsigned long long>(in.gcount());
  }
  fnv.Add(&size, sizeof(size));
  return true;
}

}  // namespace

std::string SetFingerprint(const ImageSetPaths& paths) {
  const std::string loaderDir = paths.loaderDir;
  const std::string files[] = {paths.image,
                               SiblingPath(paths.image),
                               paths.lang,
                               paths.flex,
                               loaderDir.empty() ? "" : JoinPath(loaderDir, "PELLAN.vdh"),
                               loaderDir.empty() ? "" : JoinPath(loaderDir, "PELLAN_key2.vdh")};
  Fnv64 fnv;
  for (const std::string& file : files) {
    if (!AddFile(fnv, file)) return "";
  }
  return fnv.Hex();
}

}  // namespace odmtool
