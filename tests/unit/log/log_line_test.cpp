// One log line: its fixed time-stamped format, the cut at the end of the
// buffer, and CR LF lines appended to a file that is opened for each line.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

struct LineCase {
  const char* name;
  SLocalTime time;
  uint32_t threadId;
  const char* text;
  const char* expected;
};

class LogLineFormat : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineFormat, ComposesTheFixedFormat) {
  const LineCase& c = GetParam();
  char line[1024];
  // The returned length excludes the terminator and matches the string written.
  size_t length = FormatLogLine(line, sizeof(line), c.time, c.threadId, c.text);
  EXPECT_EQ(std::string(line), c.expected);
  EXPECT_EQ(length, std::string(c.expected).size());
}

// Lines read [MM/DD/YYYY,HH:MM:SS][TK7_tid] text CR LF, with the time fields taken as year, month,
// day, hour, minute, second: {2026, 12, 8, 3, 9, 7} gives 12/08/2026,03:09:07. The thread id is
// zero-padded to five digits, and longer ids such as 1234567 are printed in full.
INSTANTIATE_TEST_SUITE_P(Cases, LogLineFormat,
                         testing::Values(LineCase{"example",
                                                  {2026, 12, 8, 3, 9, 7},
                                                  2468,
                                                  "ODM_INIT",
                                                  "[12/08/2026,03:09:07][TK7_02468] ODM_INIT\r\n"},
                                         LineCase{"afternoon_wide_tid",
                                                  {2027, 1, 31, 23, 59, 58},
                                                  1234567,
                                                  "x",
                                                  "[01/31/2027,23:59:58][TK7_1234567] x\r\n"},
                                         LineCase{"empty_text",
                                                  {2026, 5, 1, 0, 0, 0},
                                                  7,
                                                  "",
                                                  "[05/01/2026,00:00:00][TK7_00007] \r\n"}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return info.param.name;
                         });

TEST(LogLine, LongTextIsCutAtTheBufferWithoutLineEnd) {
  std::string text(2000, 'a');
  char line[1024 + 8];
  memset(line, 'Z', sizeof(line));
  // Only 1024 of the buffer's bytes are passed, and the eight Z bytes after them are a sentinel.
  size_t length = FormatLogLine(line, 1024, {2026, 1, 2, 3, 4, 5}, 1, text.c_str());
  // The 33-character prefix [01/02/2026,03:04:05][TK7_00001] and its space leave room for 990 'a's
  // before the terminator at 1023; no CR LF fits.
  EXPECT_EQ(length, 1023u);
  EXPECT_EQ(line[1023], '\0');
  EXPECT_EQ(line[1022], 'a');
  // Nothing beyond the 1024-byte buffer is touched.
  EXPECT_EQ(line[1024], 'Z');
}

TEST(WriteLogLine, NullTextWritesNothing) {
  TempDir dir;
  std::string path = dir.file("job.log");
  // A null text returns 0 and does not even create the file.
  EXPECT_EQ(WriteLogLine(path.c_str(), nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(WriteLogLine, CreatesThenAppendsCrLfLines) {
  TempDir dir;
  std::string path = dir.file("job.log");
  WriteFile(path, "previous\r\n");
  EXPECT_EQ(WriteLogLine(path.c_str(), "first"), 1);
  // An empty text still writes a full line and counts as written.
  EXPECT_EQ(WriteLogLine(path.c_str(), ""), 1);
  std::string content = ReadFile(path);
  // rfind from position 0 checks that the old content is still the prefix.
  ASSERT_EQ(content.rfind("previous\r\n", 0), 0u) << "an existing log is never truncated";
  // \d{5,} matches the padded thread id, whatever the real thread is.
  std::regex lines(
      "previous\r\n"
      "\\[\\d\\d/\\d\\d/\\d{4},\\d\\d:\\d\\d:\\d\\d\\]\\[TK7_\\d{5,}\\] first\r\n"
      "\\[\\d\\d/\\d\\d/\\d{4},\\d\\d:\\d\\d:\\d\\d\\]\\[TK7_\\d{5,}\\] \r\n");
  EXPECT_TRUE(std::regex_match(content, lines)) << content;

  std::string fresh = dir.file("new.log");
  EXPECT_EQ(WriteLogLine(fresh.c_str(), "created"), 1);
  EXPECT_NE(ReadFile(fresh).find("created\r\n"), std::string::npos);
}

TEST(WriteLogLine, UnopenablePathDropsTheLine) {
  TempDir dir;
  // A folder, a path whose parent folders are missing and an empty path each return 0.
  EXPECT_EQ(WriteLogLine(dir.path().c_str(), "to a folder"), 0);
  EXPECT_EQ(WriteLogLine(dir.file("missing/sub/job.log").c_str(), "no folder"), 0);
  EXPECT_EQ(WriteLogLine("", "empty path"), 0);
}

// Lines that could not be written are never a silent gap: the next line
// that goes in is preceded by one note that counts them and says why. An
// empty path is no log at all, not a loss.
struct LossCase {
  // lostPaths are written, each failing, before the real log; note is matched as a regex against
  // the text after "LOG: ".
  const char* name;
  std::vector<std::string> lostPaths;  // relative to the test's folder
  std::string note;                    // a regex of the note's text
};

class LostLines : public testing::TestWithParam<LossCase> {};

TEST_P(LostLines, LeaveOneNoteAtTheNextLineWritten) {
  const LossCase& c = GetParam();
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  for (const std::string& path : c.lostPaths) {
    ASSERT_EQ(WriteLogLine(dir.file(path).c_str(), "lost"), 0) << path;
  }
  // The empty-path write fails as well but is no loss: both cases' notes count 2 lines, not 3.
  ASSERT_EQ(WriteLogLine("", "no log"), 0);
  std::string log = dir.file("job.log");
  ASSERT_EQ(WriteLogLine(log.c_str(), "next"), 1);
  ASSERT_EQ(WriteLogLine(log.c_str(), "after"), 1);
  std::string prefix = "\\[\\d\\d/\\d\\d/\\d{4},\\d\\d:\\d\\d:\\d\\d\\]\\[TK7_\\d{5,}\\] ";
  std::string content = ReadFile(log);
  // The note comes once, just before "next", and "after" follows with no second note.
  std::regex expected(prefix + "LOG: " + c.note + "\r\n" + prefix + "next\r\n" + prefix +
                      "after\r\n");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

// With one path lost twice, the note names that path and errno 2. With two different paths, it
// says "other log files" and gives errno 21 from the folder, the later failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, LostLines,
    testing::Values(
        LossCase{"one_file",
                 {"missing/job.log", "missing/job.log"},
                 "2 line\\(s\\) for /\\S+/missing/job\\.log could not be written "
                 "\\(last error 2: No such file or directory\\)"},
        LossCase{"two_files",
                 {"missing/job.log", "folder"},
                 "2 line\\(s\\) for other log files could not be written \\(last error 21: Is "
                 "a directory\\)"}),
    [](const testing::TestParamInfo<LossCase>& info) { return info.param.name; });

}  // namespace
