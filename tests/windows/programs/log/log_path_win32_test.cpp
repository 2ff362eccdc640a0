// logpath.ini as Notepad saves it on Windows, read by the library under
// Wine: the log file must be the one the ini names, or none at all.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_path.h"
#include "log/log_writer.h"

namespace {

std::wstring TempDirW() {
  wchar_t szDir[MAX_PATH];
  EXPECT_GT(GetTempPathW(MAX_PATH, szDir), 0u);
  std::wstring dir = std::wstring(szDir) + L"odm-ini-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir + L"\\";
}

std::string Narrow(const std::wstring& text) {
  char sz[MAX_PATH * 2];
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, sz, sizeof(sz), nullptr, nullptr);
  return n > 0 ? std::string(sz) : std::string();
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

std::string Utf8Bom(const std::wstring& text) {
  char sz[MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, sz, sizeof(sz), nullptr, nullptr);
  return "\xEF\xBB\xBF" + std::string(sz, n > 0 ? static_cast<size_t>(n - 1) : 0);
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

struct NotepadCase {
  const char* pszName;
  const wchar_t* pszLogName;
  bool bUtf16;
};

class NotepadIni : public testing::TestWithParam<NotepadCase> {
 protected:
  void SetUp() override { m_dir = TempDirW(); }
  void TearDown() override {
    for (const std::wstring& name : LogFiles(m_dir)) {
      DeleteFileW((m_dir + name).c_str());
    }
    DeleteFileW((m_dir + L"logpath.ini").c_str());
    RemoveDirectoryW(m_dir.c_str());
  }
  std::wstring m_dir;
};

TEST_P(NotepadIni, LogGoesToTheFileNamedOrNowhere) {
  const NotepadCase& c = GetParam();
  std::wstring log = m_dir + c.pszLogName;
  std::wstring line = log + L"\r\n";
  ASSERT_NO_FATAL_FAILURE(
      WriteBytes(m_dir + L"logpath.ini", c.bUtf16 ? Utf16Le(line) : Utf8Bom(line)));
  std::string moduleDir = Narrow(m_dir);
  ASSERT_FALSE(moduleDir.empty());
  ASSERT_EQ(LoadLogPath(moduleDir.c_str()), 1);
  WriteLogLine(g_szLogPath, "ODM_INIT");

  std::vector<std::wstring> files = LogFiles(m_dir);
  if (g_szLogPath[0] == '\0') {
    // Refused: the name has no form in this ANSI code page.
    EXPECT_TRUE(files.empty());
    EXPECT_NE(GetACP(), static_cast<UINT>(CP_UTF8));
    return;
  }
  ASSERT_EQ(files, std::vector<std::wstring>{c.pszLogName}) << "the log under its own name";
}

INSTANTIATE_TEST_SUITE_P(Saved, NotepadIni,
                         testing::Values(NotepadCase{"utf8_bom_ascii", L"odm.log", false},
                                         NotepadCase{"utf16_ascii", L"odm.log", true},
                                         NotepadCase{"utf8_bom_accent", L"journ\u00E9e.log", false},
                                         NotepadCase{"utf16_accent", L"journ\u00E9e.log", true},
                                         // Korean: no form in a Western code page.
                                         NotepadCase{"utf16_korean", L"\uB85C\uADF8.log", true}),
                         [](const testing::TestParamInfo<NotepadCase>& info) {
                           return std::string(info.param.pszName);
                         });

}  // namespace
