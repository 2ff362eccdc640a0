// logpath.ini as Notepad saves it on Windows, read by the library under
// Wine: the log file must be the one the ini names, or none at all.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_path.h"
#include "log/log_writer.h"
#include "platform/platform.h"

namespace {

std::wstring TempDirW() {
  wchar_t szDir[MAX_PATH];
  EXPECT_GT(GetTempPathW(MAX_PATH, szDir), 0u);
  std::wstring dir = std::wstring(szDir) + L"odm-ini-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir + L"\\";
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD dw = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &dw, nullptr);
  CloseHandle(h);
}

std::string Utf16Le(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t ch : text) {
    bytes += static_cast<char>(ch & 0xFF);
    bytes += static_cast<char>(ch >> 8);
  }
  return bytes;
}

std::string Utf8(const std::wstring& text) {
  char sz[MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, sz, sizeof(sz), nullptr, nullptr);
  return std::string(sz, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

// The names of the files in a folder, other than logpath.ini.
std::vector<std::wstring> LogFiles(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((dir + L"*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L".." && name != L"logpath.ini") {
      names.push_back(name);
    }
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return names;
}

enum class Saved { kUtf8Bom, kUtf8, kUtf16 };

struct NotepadCase {
  const char* pszName;
  const wchar_t* pszFolder;  // the library's folder, under the temporary one
  const wchar_t* pszLogName;
  Saved saved;
};

class NotepadIni : public testing::TestWithParam<NotepadCase> {
 protected:
  void SetUp() override {
    m_dir = TempDirW() + GetParam().pszFolder + L"\\";
    CreateDirectoryW(m_dir.c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::wstring& name : LogFiles(m_dir)) {
      DeleteFileW((m_dir + name).c_str());
    }
    DeleteFileW((m_dir + L"logpath.ini").c_str());
    RemoveDirectoryW(m_dir.c_str());
  }
  std::wstring m_dir;
};

// Whatever the ANSI code page, the library's folder, logpath.ini and the
// log go through the wide calls: names in any script reach their files.
TEST_P(NotepadIni, LogGoesToTheFileNamed) {
  const NotepadCase& c = GetParam();
  std::wstring log = m_dir + c.pszLogName;
  std::wstring line = log + L"\r\n";
  std::string bytes = c.saved == Saved::kUtf16  ? Utf16Le(line)
                      : c.saved == Saved::kUtf8 ? Utf8(line)
                                                : "\xEF\xBB\xBF" + Utf8(line);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(m_dir + L"logpath.ini", bytes));
  // The library's own paths are UTF-8.
  ASSERT_EQ(LoadLogPath(Utf8(m_dir).c_str()), 1);
  ASSERT_EQ(WriteLogLine(g_szLogPath, "ODM_INIT"), 1);
  EXPECT_EQ(LogFiles(m_dir), std::vector<std::wstring>{c.pszLogName})
      << "the log under its own name";
}

INSTANTIATE_TEST_SUITE_P(
    Saved, NotepadIni,
    testing::Values(NotepadCase{"utf8_bom_ascii", L"plain", L"odm.log", Saved::kUtf8Bom},
                    NotepadCase{"utf16_ascii", L"plain", L"odm.log", Saved::kUtf16},
                    NotepadCase{"utf8_bom_accent", L"plain", L"journ\u00E9e.log", Saved::kUtf8Bom},
                    NotepadCase{"utf16_accent", L"plain", L"journ\u00E9e.log", Saved::kUtf16},
                    // Notepad's default since Windows 10 1903: UTF-8 without a mark.
                    NotepadCase{"utf8_accent", L"plain", L"journ\u00E9e.log", Saved::kUtf8},
                    NotepadCase{"utf8_cyrillic_folder", L"\u0416\u0443\u0440\u043D\u0430\u043B",
                                L"\u043B\u043E\u0433.log", Saved::kUtf8},
                    // Korean: no form in a Western code page, yet reached.
                    NotepadCase{"utf16_korean", L"\uB85C\uADF8", L"\uB85C\uADF8.log",
                                Saved::kUtf16}),
    [](const testing::TestParamInfo<NotepadCase>& info) {
      return std::string(info.param.pszName);
    });

// The library's own path, from the module it lies in (here the test
// program), in UTF-8: the same as the wide name Windows has for it.
TEST(ModulePath, IsTheWideNameInUtf8) {
  wchar_t wsz[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, wsz, MAX_PATH);
  ASSERT_GT(n, 0u);
  char sz[JOB_PATH_SIZE];
  ASSERT_TRUE(PlatformModulePath(sz, sizeof(sz)));
  EXPECT_EQ(std::string(sz), Utf8(std::wstring(wsz, n)));
}

}  // namespace
