// The station's work folder and its ports' folders.
#include "station/station_folders.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "paths/paths.h"

namespace odmtool {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields "" with *ok false, so *ok
// is all that tells a missing file from an empty one.
std::string Contents(const fs::path& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *ok = !in.bad() && in.is_open();
  return bytes;
}

std::string TimeName() {
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);  // the station has one thread
  // When localtime fails, the folder is simply named "station". Otherwise strftime overwrites the
  // buffer with a 19-character date and time, well within its 32 bytes.
  char text[32] = "station";
  if (local != nullptr) std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", local);
  return text;
}

}  // namespace

std::string NewWorkFolder(std::string* error) {
  std::string data = UserDataFolder();
  if (data.empty()) {
    *error = "no data folder for this user (HOME is not set): give the station a --work-dir";
    return "";
  }
  // A failure of create_directories is not reported here. The create_directory loop below then
  // fails and reports ec.
  fs::path base = fs::path(data) / "odm-flash" / "station";
  std::error_code ec;
  fs::create_directories(base, ec);
  // Two stations started in the same second get folders of their own.
  std::string name = TimeName();
  // Tries name, name-2, up to name-99. create_directory returns false without an error when the
  // folder already exists, so the loop moves on; a real error stops it at once.
  for (int n = 1; n < 100; ++n) {
    fs::path dir = base / (n == 1 ? name : name + "-" + std::to_string(n));
    if (fs::create_directory(dir, ec)) return dir.string();
    if (ec) break;
  }
  *error = "cannot make a work folder in " + base.string() + (ec ? ": " + ec.message() : "");
  return "";
}

bool PlaceFile(const std::string& from, const std::string& to, std::string* error) {
  bool readFrom = false;
  bool readTo = false;
  std::string bytes = Contents(from, &readFrom);
  if (!readFrom) {
    *error = "cannot read " + from;
    return false;
  }
  // The existing target is compared by size first, so a differing file is mostly told apart
  // without being read. Only an identical copy returns early and leaves the target untouched.
  std::error_code ec;
  if (fs::is_regular_file(to, ec) && fs::file_size(to, ec) == bytes.size() &&
      Contents(to, &readTo) == bytes && readTo) {
    return true;
  }
  // The temporary copy is a hidden sibling, ".name.new", in the same folder. This keeps the rename
  // below within one filesystem, so the target is replaced in one step.
  fs::path fresh = fs::path(to).parent_path() / ("." + fs::path(to).filename().string() + ".new");
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!(out << bytes) || !out.flush()) {
      *error = "cannot write " + fresh.string();
      return false;
    }
  }
  // Copies the source's permission bits, so an executable library stays executable. An error here
  // is overwritten in ec by the rename, so only a failed rename is reported.
  fs::permissions(fresh, fs::status(from, ec).permissions(), ec);
  fs::rename(fresh, to, ec);
  if (ec) {
    fs::remove(fresh, ec);
    *error = "cannot put " + to + " in place: " + ec.message();
    return false;
  }
  return true;
}

std::unique_ptr<FolderLock> PreparePortDir(const std::string& library, PortRecord& port,
                                           std::string* error) {
  std::error_code ec;
  fs::create_directories(port.dir, ec);
  // The lock is taken before anything is copied, so a second station on the same folder is refused
  // before it touches files the first may have loaded. Returning null on a later failure releases
  // the lock.
  std::unique_ptr<FolderLock> lock = LockFolder(port.dir, error);
  if (!lock) return nullptr;
  fs::path copy = fs::path(port.dir) / fs::path(library).filename();
  std::string why;
  if (!PlaceFile(library, copy.string(), &why)) {
    *error = "cannot copy the library into " + port.dir + ": " + why;
    return nullptr;
  }
  // The log path is made absolute so that logpath.ini names the log whatever directory it is read
  // from.
  port.log = (fs::absolute(fs::path(port.dir)) / "job.log").string();
  std::ofstream ini((fs::path(port.dir) / "logpath.ini").string(), std::ios::trunc);
  if (!(ini << port.log << "\n")) {
    *error = "cannot write " + port.dir + "/logpath.ini";
    return nullptr;
  }
  return lock;
}

}  // namespace odmtool
