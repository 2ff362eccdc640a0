// The job's log file on Windows while other programs hold it: a viewer, a
// second process logging to the same file, a program that denies writing.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log_writer.h"

namespace {

class LogFile : public testing::Test {
 protected:
  void SetUp() override {
    char szDir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof(szDir), szDir), 0u);
    const testing::TestInfo* pInfo = testing::UnitTest::GetInstance()->current_test_info();
    std::string strName = pInfo->name();
    for (char& ch : strName) {
      ch = ch == '/' ? '_' : ch;  // parameterised names hold a slash
    }
    m_strPath = std::string(szDir) + "odm-log-" + strName + "-" +
                std::to_string(GetCurrentProcessId()) + ".log";
    DeleteFileA(m_strPath.c_str());
  }
  void TearDown() override {
    Release();
    DeleteFileA(m_strPath.c_str());
  }

  void Hold(DWORD dwAccess, DWORD dwShare) {
    m_hHolder = CreateFileA(m_strPath.c_str(), dwAccess, dwShare, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(m_hHolder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  }
  void Release() {
    if (m_hHolder != INVALID_HANDLE_VALUE) {
      CloseHandle(m_hHolder);
      m_hHolder = INVALID_HANDLE_VALUE;
    }
  }

  // The texts of the file's lines, each checked for the log line's frame.
  std::vector<std::string> Texts() {
    std::ifstream file(m_strPath, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::string str = content.str();
    std::vector<std::string> texts;
    size_t nStart = 0;
    for (size_t nEnd; (nEnd = str.find("\r\n", nStart)) != std::string::npos; nStart = nEnd + 2) {
      std::string line = str.substr(nStart, nEnd - nStart);
      size_t nText = line.find("] ");
      EXPECT_EQ(line[0], '[') << line;
      texts.push_back(nText == std::string::npos ? line : line.substr(nText + 2));
    }
    EXPECT_EQ(nStart, str.size()) << "a cut or overwritten line";
    return texts;
  }

  std::string m_strPath;
  HANDLE m_hHolder = INVALID_HANDLE_VALUE;
};

struct HolderCase {
  const char* pszName;
  DWORD dwAccess;
  DWORD dwShare;
  bool bWritesToo;  // a second program logging to the same file
};

class LogFileShared : public LogFile, public testing::WithParamInterface<HolderCase> {};

TEST_P(LogFileShared, NoLineIsLostOrOverwritten) {
  const HolderCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Hold(c.dwAccess, c.dwShare));
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string text = "job line " + std::to_string(i);
    EXPECT_EQ(WriteLogLine(m_strPath.c_str(), text.c_str()), 1) << text;
    expected.push_back(text);
    if (c.bWritesToo) {
      std::string other =
          "[01/01/2026,00:00:00][TK7_99999] other line " + std::to_string(i) + "\r\n";
      DWORD dwWritten = 0;
      ASSERT_TRUE(WriteFile(m_hHolder, other.data(), static_cast<DWORD>(other.size()), &dwWritten,
                            nullptr));
      expected.push_back("other line " + std::to_string(i));
    }
  }
  Release();
  EXPECT_EQ(Texts(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LogFileShared,
    testing::Values(HolderCase{"viewer", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
                    HolderCase{"viewer_sharing_delete", GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
                    // An editor that saves by renaming, a log shipper: they
                    // hold DELETE access, which every open must share.
                    HolderCase{"holder_with_delete_access", GENERIC_READ | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
                    HolderCase{"second_writer", FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, true}),
    [](const testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.pszName); });

// Some spreadsheet programs open a file denying writes. The lines written
// meanwhile wait and go in first, in order, once it lets go.
TEST_F(LogFile, LinesWaitForAHolderThatDeniesWriting) {
  ASSERT_EQ(WriteLogLine(m_strPath.c_str(), "before"), 1);
  ASSERT_NO_FATAL_FAILURE(Hold(GENERIC_READ, FILE_SHARE_READ));
  for (int i = 0; i < 5; ++i) {
    std::string text = "held " + std::to_string(i);
    EXPECT_EQ(WriteLogLine(m_strPath.c_str(), text.c_str()), 0) << "not written yet";
  }
  Release();
  EXPECT_EQ(WriteLogLine(m_strPath.c_str(), "after"), 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "held 0", "held 1", "held 2", "held 3",
                                               "held 4", "after"}));
}

// The note that stands for lines that could not be written.
bool IsLossNote(const std::string& text, const std::string& start) {
  return text.rfind("LOG: " + start, 0) == 0 &&
         text.find("could not be written (last error ") != std::string::npos;
}

// What waits is bounded: a holder that never lets go costs memory up to the
// bound, the lines kept are the first ones, whole and in order, and the
// rest are counted in a note before the next line.
TEST_F(LogFile, WaitingLinesAreBoundedAndTheRestCounted) {
  ASSERT_NO_FATAL_FAILURE(Hold(GENERIC_READ, FILE_SHARE_READ));
  const std::string pad(200, 'x');
  for (int i = 0; i < 2000; ++i) {
    std::string text = std::to_string(i) + " " + pad;
    WriteLogLine(m_strPath.c_str(), text.c_str());
  }
  Release();
  EXPECT_EQ(WriteLogLine(m_strPath.c_str(), "after"), 1);
  std::vector<std::string> texts = Texts();
  ASSERT_GE(texts.size(), 3u);
  size_t nKept = texts.size() - 2;
  EXPECT_LT(nKept, 2000u) << "bounded";
  for (size_t i = 0; i < nKept; ++i) {
    EXPECT_EQ(texts[i], std::to_string(i) + " " + pad);
  }
  EXPECT_TRUE(IsLossNote(texts[nKept], std::to_string(2000 - nKept) + " line(s) before this one"))
      << texts[nKept];
  EXPECT_EQ(texts.back(), "after");
}

// A path that cannot be opened at all (no such folder) keeps nothing; the
// next line written says what was lost.
TEST_F(LogFile, UnopenablePathKeepsNothingButIsNoted) {
  std::string strBad = m_strPath + "\\no\\such\\folder.log";
  EXPECT_EQ(WriteLogLine(strBad.c_str(), "lost"), 0);
  EXPECT_EQ(WriteLogLine(m_strPath.c_str(), "fine"), 1);
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(IsLossNote(texts[0], "1 line(s) for " + strBad)) << texts[0];
  EXPECT_EQ(texts[1], "fine");
}

// Lets go of the holder's handle after a moment, on a thread of its own.
DWORD WINAPI ReleaseLater(LPVOID pHandle) {
  Sleep(300);
  HANDLE* phHolder = static_cast<HANDLE*>(pHandle);
  CloseHandle(*phHolder);
  *phHolder = INVALID_HANDLE_VALUE;
  return 0;
}

// The end of a job: the lines kept back go in as soon as the holder lets go
// within the wait, and none is left for later.
TEST_F(LogFile, FlushWritesTheKeptLinesOnceTheHolderLetsGo) {
  ASSERT_NO_FATAL_FAILURE(Hold(GENERIC_READ | DELETE, FILE_SHARE_READ));
  for (const char* text : {"a", "b", "c"}) {
    EXPECT_EQ(WriteLogLine(m_strPath.c_str(), text), 0) << text;
  }
  HANDLE hRelease = CreateThread(nullptr, 0, ReleaseLater, &m_hHolder, 0, nullptr);
  ASSERT_NE(hRelease, nullptr);
  EXPECT_EQ(FlushLogLines(10000), 1);
  WaitForSingleObject(hRelease, INFINITE);
  CloseHandle(hRelease);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b", "c"}));
}

// A holder that outlasts the wait: the lines are lost, and the next line
// written says how many, never a silent gap.
TEST_F(LogFile, FlushThatTimesOutLeavesANote) {
  ASSERT_NO_FATAL_FAILURE(Hold(GENERIC_READ, FILE_SHARE_READ));
  for (const char* text : {"a", "b", "c"}) {
    EXPECT_EQ(WriteLogLine(m_strPath.c_str(), text), 0) << text;
  }
  EXPECT_EQ(FlushLogLines(100), 0);
  Release();
  EXPECT_EQ(WriteLogLine(m_strPath.c_str(), "after"), 1);
  std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(IsLossNote(texts[0], "3 line(s) before this one")) << texts[0];
  EXPECT_NE(texts[0].find("last error 32: "), std::string::npos) << "why: " << texts[0];
  EXPECT_EQ(texts[1], "after");
}

// The next job's log is another file: the lines kept for the last one get
// one more try there instead of being thrown away.
TEST_F(LogFile, KeptLinesGoToTheirOwnFileWhenTheLogMovesOn) {
  ASSERT_NO_FATAL_FAILURE(Hold(GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(WriteLogLine(m_strPath.c_str(), "last job"), 0);
  Release();
  std::string strNext = m_strPath + ".next.log";
  EXPECT_EQ(WriteLogLine(strNext.c_str(), "next job"), 1);
  DeleteFileA(strNext.c_str());
  EXPECT_EQ(Texts(), std::vector<std::string>{"last job"});
}

}  // namespace
