// Loading the DLL on Windows by full path, with the DLL search hardened.
#include <windows.h>

#include <cstdio>
#include <type_traits>
#include <vector>

#include "library/library.h"
#include "paths/paths.h"

namespace odmtool {

namespace {

// SetDefaultDllDirectories and the LOAD_LIBRARY_SEARCH_* flags came to
// Windows 7 with update KB2533623. Imported by name, the function would stop
// the tool from starting at all on a Windows 7 without it; looked up at run
// time, the tool falls back to loading by full path there.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn SetDefaultDllDirectoriesOrNull() {
  static const SetDefaultDllDirectoriesFn fn = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                   GetProcAddress(kernel, "SetDefaultDllDirectories")));
  }();
  return fn;
}

bool HasSearchFlags() { return SetDefaultDllDirectoriesOrNull() != nullptr; }

// A DLL of the system folder: by the search flag where Windows knows it,
// else by its full path.
HMODULE LoadSystemDll(const char* name) {
  if (HasSearchFlags()) return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  int n = snprintf(path + length, MAX_PATH - length, "\\%s", name);
  if (n <= 0 || static_cast<UINT>(n) >= MAX_PATH - length) return nullptr;
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

void HardenLibrarySearch() {
  // The system folder only for DLLs loaded by name, and the current folder
  // out of the older search order too.
  if (SetDefaultDllDirectoriesFn setDefault = SetDefaultDllDirectoriesOrNull()) {
    setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryA("");
}

FlashLibrary LoadFlashLibrary(const std::string& path) {
  FlashLibrary lib;
  lib.path = path;
  // A full path; what the library imports (VERSION.dll, WINMM.dll) comes
  // from the system folder, never from the current folder. Without the
  // search flags, LOAD_WITH_ALTERED_SEARCH_PATH searches the library's own
  // folder first, then the system's, with the current folder already taken
  // out by SetDllDirectoryA("").
  const DWORD flags = HasSearchFlags()
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, flags);
  if (module == nullptr) {
    lib.error = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return lib;
  }
  // The export's plain name and the calling convention of a function pointer.
  lib.flash =
      reinterpret_cast<PFN_ODM_Flash>(reinterpret_cast<void*>(GetProcAddress(module, "ODM_Flash")));
  if (lib.flash == nullptr) lib.error = path + " does not export ODM_Flash";
  return lib;
}

namespace {

// version.dll is no known DLL: imported by name, a copy planted beside the
// tool would be loaded in its place. It is taken from the system folder.
struct VersionApi {
  DWORD(WINAPI* size)(LPCSTR, LPDWORD) = nullptr;
  BOOL(WINAPI* info)(LPCSTR, DWORD, DWORD, LPVOID) = nullptr;
  BOOL(WINAPI* query)(LPCVOID, LPCSTR, LPVOID*, PUINT) = nullptr;
};

VersionApi LoadVersionApi() {
  VersionApi api;
  HMODULE module = LoadSystemDll("version.dll");
  if (module == nullptr) return api;
  auto get = [module](auto* fn, const char* name) {
    *fn = reinterpret_cast<std::remove_reference_t<decltype(*fn)>>(
        reinterpret_cast<void*>(GetProcAddress(module, name)));
  };
  get(&api.size, "GetFileVersionInfoSizeA");
  get(&api.info, "GetFileVersionInfoA");
  get(&api.query, "VerQueryValueA");
  return api;
}

}  // namespace

std::string LibraryVersion(const std::string& path, std::string* error) {
  const VersionApi api = LoadVersionApi();
  if (api.size == nullptr || api.info == nullptr || api.query == nullptr) {
    *error = "the system's version.dll cannot be loaded";
    return "";
  }
  DWORD ignored = 0;
  DWORD size = api.size(path.c_str(), &ignored);
  std::vector<char> block(size);
  void* translation = nullptr;
  UINT length = 0;
  if (size == 0 || !api.info(path.c_str(), 0, size, block.data()) ||
      !api.query(block.data(), "\\VarFileInfo\\Translation", &translation, &length) || length < 4) {
    *error = path + " has no version resource";
    return "";
  }
  const WORD* pair = static_cast<const WORD*>(translation);
  std::string out;
  for (const char* name : {"InternalName", "FileVersion"}) {
    char query[96];
    snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], name);
    void* value = nullptr;
    UINT chars = 0;
    std::string text = api.query(block.data(), query, &value, &chars) && chars > 0
                           ? static_cast<const char*>(value)
                           : "";
    out += (out.empty() ? "" : ", ") + std::string(name) + " " + text;
  }
  return out;
}

}  // namespace odmtool
