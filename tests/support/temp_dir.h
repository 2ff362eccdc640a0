// A temporary folder removed with everything in it when the object dies,
// and small file helpers for tests.
#ifndef ODM_TESTS_SUPPORT_TEMPDIR_H
#define ODM_TESTS_SUPPORT_TEMPDIR_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir {
 public:
  // mkdtemp fills in the trailing XXXXXX of the pattern's own buffer and creates the folder. A
  // failure throws, so a TempDir never exists without its folder.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "odm-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = made;
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // An empty name gives the folder's path with a trailing separator.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Binary mode writes the bytes unchanged and truncates any existing file; a failed open or write
// goes unreported.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A file that does not open reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif  // ODM_TESTS_SUPPORT_TEMPDIR_H
