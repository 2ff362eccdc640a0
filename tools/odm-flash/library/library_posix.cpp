// Loading the library on POSIX (dlopen by full path) and reading its
// version from the shared object's own section.
#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "library/library.h"
#include "paths/paths.h"

namespace odmtool {
namespace {

// The bytes of one section of an ELF file (32 or 64 bit, this machine's
// byte order); false when the file or the section is not there.
template <typename Ehdr, typename Shdr>
bool ReadSection(std::ifstream& in, const char* name, std::string& bytes) {
  Ehdr header;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof(header)) || header.e_shstrndx == 0 ||
      header.e_shentsize != sizeof(Shdr) || header.e_shnum > 4096) {
    return false;
  }
  std::vector<Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Shdr))) ||
      header.e_shstrndx >= sections.size()) {
    return false;
  }
  const Shdr& names = sections[header.e_shstrndx];
  std::string table(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(&table[0], static_cast<std::streamsize>(table.size()))) return false;
  for (const Shdr& s : sections) {
    if (s.sh_name >= table.size() || std::strcmp(table.c_str() + s.sh_name, name) != 0) continue;
    if (s.sh_size > 4096) return false;
    bytes.assign(s.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(s.sh_offset));
    return static_cast<bool>(in.read(&bytes[0], static_cast<std::streamsize>(bytes.size())));
  }
  return false;
}

}  // namespace

FlashLibrary LoadFlashLibrary(const std::string& path) {
  FlashLibrary lib;
  lib.path = path;
  // A name without a '/' would make dlopen search the system folders; a
  // full path is opened as it is.
  if (path.empty() || path[0] != '/') {
    lib.error = "cannot load '" + path + "': not a full path";
    return lib;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return lib;
  }
  lib.flash = reinterpret_cast<PFN_ODM_Flash>(dlsym(handle, "ODM_Flash"));
  if (lib.flash == nullptr) lib.error = path + " does not export ODM_Flash";
  return lib;
}

void HardenLibrarySearch() {}

std::string LibraryVersion(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), sizeof(ident)) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    *error = path + " cannot be read as a shared library";
    return "";
  }
  std::string note;
  bool found = ident[EI_CLASS] == ELFCLASS64
                   ? ReadSection<Elf64_Ehdr, Elf64_Shdr>(in, ".odm_version", note)
                   : ReadSection<Elf32_Ehdr, Elf32_Shdr>(in, ".odm_version", note);
  // "InternalName\0name\0FileVersion\0version\0"
  std::vector<std::string> fields;
  for (size_t at = 0; found && at < note.size();) {
    size_t end = note.find('\0', at);
    if (end == std::string::npos) end = note.size();
    fields.push_back(note.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 4) {
    *error = path + " carries no version strings";
    return "";
  }
  return fields[0] + " " + fields[1] + ", " + fields[2] + " " + fields[3];
}

}  // namespace odmtool
