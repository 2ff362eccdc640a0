// The station's copy of the image set, and its fingerprint.
#include "station/station_set.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "paths/paths.h"

namespace odmtool {
namespace {

namespace fs = std::filesystem;

const char* const kLoaders[] = {"PELLAN.vdh", "PELLAN_key2.vdh"};

// Every file a job may open: the given ones, the loaders the key may need
// and the image's "_K1" sibling, found by the library's own rules.
std::vector<std::string> FilesOf(const SetArgs& set) {
  std::vector<std::string> files;
  for (const std::string* path : {&set.image, &set.lang, &set.flex}) {
    if (!path->empty()) files.push_back(*path);
  }
  std::string sibling = set.image.empty() ? "" : SiblingPath(set.image);
  if (!sibling.empty()) files.push_back(sibling);
  if (!set.loaderDir.empty()) {
    for (const char* loader : kLoaders) files.push_back(JoinPath(set.loaderDir, loader));
  }
  return files;
}

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// One file read once: its bytes and its fingerprint; false when it cannot
// be read (then it is left out, and the check says so).
bool ReadFile(const std::string& path, std::string* bytes, std::string* print) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    *print = path + " missing\n";
    return false;
  }
  auto time = fs::last_write_time(path, ec).time_since_epoch().count();
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    *print = path + " unreadable\n";
    return false;
  }
  *print = path + " " + std::to_string(bytes->size()) + " " + std::to_string(time) + " " +
           std::to_string(Fnv1a(*bytes)) + "\n";
  return true;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// Size, time and content hash of every file the set's jobs may open.
std::string ChangeMark(const SetArgs& set) {
  std::string print;
  for (const std::string& file : FilesOf(set)) {
    std::string bytes;
    std::string line;
    ReadFile(file, &bytes, &line);
    print += line;
  }
  return print;
}

}  // namespace

bool StationSet::TakeCopy(std::string* error) {
  // A folder no other station in this work folder uses: its jobs may be
  // flashing from theirs.
  fs::path dir;
  std::error_code made;
  do {
    dir = fs::path(folder_) / ("set-" + std::to_string(++copies_));
  } while (!fs::create_directories(dir, made) && !made && copies_ < 100000);
  if (made) {
    *error = "cannot make " + dir.string() + ": " + made.message();
    return false;
  }
  // Files of one folder go to one folder of the copy, so that the library
  // finds the "_K1" sibling beside the image and the same file given twice
  // stays one file.
  std::map<std::string, std::string> folders;
  auto copyOf = [&](const std::string& given) {
    std::string parent = DirName(Absolute(given));
    auto it = folders.find(parent);
    if (it == folders.end()) {
      std::string made = (dir / std::to_string(folders.size() + 1)).string();
      it = folders.emplace(parent, made).first;
    }
    return (fs::path(it->second) / fs::path(given).filename()).string();
  };
  copy_ = source_;
  for (std::string* path : {&copy_.image, &copy_.lang, &copy_.flex}) {
    if (!path->empty()) *path = copyOf(*path);
  }
  if (!copy_.loaderDir.empty()) {
    copy_.loaderDir = copyOf(JoinPath(source_.loaderDir, kLoaders[0]));
    copy_.loaderDir = DirName(copy_.loaderDir);
  }
  changeMark_.clear();
  for (const std::string& file : FilesOf(source_)) {
    std::string bytes;
    std::string line;
    bool read = ReadFile(file, &bytes, &line);
    changeMark_ += line;
    if (!read) continue;
    std::string to = copyOf(file);
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!(out << bytes) || !out.flush()) {
      *error = "cannot copy " + file + " to " + to;
      return false;
    }
  }
  folders_.clear();
  for (const auto& f : folders) folders_.emplace_back(f.second, f.first);
  return true;
}

StationSet::Outcome StationSet::Refresh(bool force, const Show& show, bool* forced,
                                        std::string* error) {
  if (copies_ > 0 && ChangeMark(source_) == changeMark_) return Outcome::kUnchanged;
  if (!TakeCopy(error)) return Outcome::kError;
  checked_ = SetFingerprint({copy_.image, copy_.loaderDir, copy_.lang, copy_.flex});
  ImageSetReport report = CheckImageSet({copy_.image, copy_.loaderDir, copy_.lang, copy_.flex});
  // The findings name the files as they were given.
  auto named = [this](Finding f) {
    for (const auto& folder : folders_) {
      const std::string& copy = folder.first;
      if (f.file.size() > copy.size() && f.file.compare(0, copy.size(), copy) == 0 &&
          (f.file[copy.size()] == '/' || f.file[copy.size()] == PathSeparator())) {
        f.file = JoinPath(folder.second, f.file.substr(copy.size() + 1));
        break;
      }
    }
    return f;
  };
  for (const auto& f : report.refusals) show("refused", named(f));
  for (const auto& f : report.damage) show("damaged", named(f));
  for (const auto& f : report.warnings) show("warning", named(f));
  if (report.Problems().empty()) return Outcome::kAccepted;
  *forced = force;
  return Outcome::kRefused;
}

}  // namespace odmtool
