// The troubleshooting table against the library's own sources and the
// manual: every message text the job can leave for the host has an entry,
// and docs/troubleshooting.md is the table's.
#include "troubleshooting/troubleshooting.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace odmtool {
namespace {

// Root of the source tree, taken from the ODM_SOURCE_DIR macro at build time; the scan and manual
// tests below read real files under it.
const std::string kSource = ODM_SOURCE_DIR;

// The messages as the library writes them, numbers and paths filled in.
const char* const kLibraryMessages[] = {
    "[an internal error stopped the job]",
    "[COM3 port is not valid]",
    "[\\\\.\\COM12 port is not valid]",
    "[\\\\.\\COM12 GetComport]",
    "Version hex read failed!",
    "[C:\\sw\\phone.hex_an error occurred during the fopen processing of the request]",
    "[/srv/images/key 2.hex_an error occurred during the fopen processing of the request]",
    "New hex is old format1!",
    "[58_an error occurred during the DIAG_DLOAD_F processing of the request]",
    "[6_an error occurred during the CMD_NOP processing of the request]",
    "[7_an error occurred during the CMD_PREQ processing of the request]",
    "[32_an error occurred during the CMD_BATCHECK processing of the request]",
    "[34_an error occurred during the CMD_READ_QFUSE_MODEL_ID_REQ processing of the request]",
    "Try to find Key1 image...",
    "Got Key1 image...",
    "No Key1 image...",
    "Your HW KEY is KEY2. But image is KEY1",
    "Your HW KEY is KEY1. But image is KEY2",
    "PELLAN.vdh Open Failed",
    "Flash program module was not transffered",
    "[1_an error occurred during the HELLO processing of the request]",
    "[23_an error occurred during the SECURITY_MODE processing of the request]",
    "AMSS file Open Failed",
    "Search Patrion Data Failed",
    "Erase NAND Failed",
    "Programming AMSS Failed",
    "Programming MI Partition Table Failed",
    "[2_an error occurred during the QCSBL_HD_IMG processing of the request]",
    "Search QCSBLHD Data Failed",
    "Programming QCSBLHD Failed",
    "[21_an error occurred during the CLOSE processing of the request]",
    "[3_an error occurred during the QCSBL_IMG processing of the request]",
    "Search QCSBL Data Failed",
    "Search OEMSBLHD Data Failed",
    "Programming OEMSBLHD Failed",
    "Search OEMSBL Data Failed",
    "Programming OEMSBL Failed",
    "Search AMSSHD Data Failed",
    "Programming AMSS_HD Failed",
    "Search AMSS Data Failed",
    "Programming amss Failed",
    "Lang file open failed!",
    "[10_an error occurred during the OPEN_MODE_LANGUAGE_IMG processing of the request]",
    "Language writing failed",
    "FLEX file Open Failed",
    "[11_an error occurred during the OPEN_MODE_FLEX_IMG processing of the request]",
    "Programming FLEX Failed",
    "[13_an error occurred during the OPEN_MODE_FLEX_FS_IMG processing of the request]",
    "Programming FLEX_FS Failed",
    "[14_an error occurred during the OPEN_MODE_CEFS_APP_IMG processing of the request]",
    "[11_an error occurred during the RESET processing of the request]",
    "[41_an error occurred during the DIAG_CONTROL_F processing of the request]",
    "[171_an error occurred during the DIAG_ZAN_CMD_F processing of the request]",
    "SW update was completed successfully !!!",
    "Refurbish was completed successfully !!!",
    "An error occurred while trying to get DLL module name",
};

// Each listed message must find an entry, and the entry must be its own; the pointer set then has
// to reach the table's size, so a table entry that none of these messages matches fails the last
// check.
TEST(TroubleshootingTest, EveryLibraryMessageHasItsOwnEntry) {
  std::set<const TroubleEntry*> used;
  for (const char* message : kLibraryMessages) {
    const TroubleEntry* entry = FindTrouble(message);
    ASSERT_NE(entry, nullptr) << message;
    // Its own entry, not a neighbour's: the request names and texts differ.
    std::string pattern = entry->pattern;
    std::string text = message;
    size_t name = text.find("during the ");
    std::string key = name == std::string::npos ? pattern : text.substr(name);
    EXPECT_NE(pattern.find(key.substr(0, key.size() - 1)), std::string::npos)
        << message << " matched " << pattern;
    // Pointers are counted, so two messages that share one entry add it once.
    used.insert(entry);
    // Guidance of more than ten characters, so an entry whose next step is empty or a single word
    // fails.
    EXPECT_GT(std::string(entry->next).size(), 10u) << message;
  }
  // Comparing distinct matched entries with the table size means adding an entry also needs a
  // message in kLibraryMessages that reaches it.
  EXPECT_EQ(used.size(), TroubleTable().size()) << "an entry that no message reaches";
}

// Matching has to ignore the number in a request failure, the port or path, surrounding blanks and
// line ends, letter case and a leading log prefix of bracketed timestamp and tag.
TEST(TroubleshootingTest, MatchesWithNumbersPathsAndLogPrefixesVaried) {
  const std::pair<const char*, const char*> cases[] = {
      {"[99_an error occurred during the CMD_NOP processing of the request]", "CMD_NOP"},
      {"  Erase NAND Failed\r\n", "Erase NAND Failed"},
      {"erase nand failed", "Erase NAND Failed"},
      {"Programming amss Failed", "Programming amss Failed"},
      {"Your HW KEY is KEY1. But image is KEY2", "KEY1. But image is KEY2"},
      {"[12/08/2026,03:09:07][TK7_02468] Erase NAND Failed", "Erase NAND Failed"},
      {"[/dev/ttyUSB0 port is not valid]", "port is not valid"},
      {"[D:\\a b\\x_K1.hex_an error occurred during the fopen processing of the request]", "fopen"},
  };
  for (const auto& c : cases) {
    const TroubleEntry* entry = FindTrouble(c.first);
    ASSERT_NE(entry, nullptr) << c.first;
    // Only a fragment of the pattern is checked here, enough to tell which entry matched.
    EXPECT_NE(std::string(entry->pattern).find(c.second), std::string::npos) << c.first;
  }
  // Near misses must match nothing: a bare prefix, trailing words after a full message, an unknown
  // request name, a missing number and a missing port.
  for (const char* unknown : {"", "Erase NAND", "Erase NAND Failed twice",
                              "[6_an error occurred during the CMD_FOO processing of the request]",
                              "[_an error occurred during the CMD_NOP processing of the request]",
                              "[ port is not valid]"}) {
    EXPECT_EQ(FindTrouble(unknown), nullptr) << unknown;
  }
}

// The string literals of a C++ source with the text of their statement
// before them; comments and preprocessor lines left out, adjacent literals
// joined.
std::vector<std::pair<std::string, std::string>> Literals(const std::string& code) {
  std::vector<std::pair<std::string, std::string>> out;
  // Offset just past the last ';', '{' or '}', where the statement holding the next literal
  // starts.
  size_t statement = 0;
  // Set after a literal and kept through whitespace only, so "a" "b" becomes one text "ab".
  bool joinable = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // Line comment: jump to its newline; the loop's increment moves past it.
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      i = code.find("*/", i);
      if (i == std::string::npos) break;
      ++i;
    } else if (c == '#' && (i == 0 || code[i - 1] == '\n')) {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '\'' && i + 2 < code.size()) {
      // Character literals are skipped so a quote such as '"' cannot open a string; after a
      // backslash the closing quote is searched from three characters on, otherwise from two.
      i = code.find('\'', i + (code[i + 1] == '\\' ? 3 : 2));
      if (i == std::string::npos) break;
    } else if (c == '"') {
      std::string text;
      // A backslash is dropped and the next character kept as it is, so a source "\\VarFileInfo"
      // yields "\VarFileInfo", as in the notMessages set.
      for (++i; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] == '\\') ++i;
        if (i < code.size()) text += code[i];
      }
      // A joined piece keeps the statement context of the first piece.
      if (joinable && !out.empty()) {
        out.back().first += text;
      } else {
        // The context runs from the statement start to the closing quote, so a call such as
        // JobLog( before the literal can be seen by the caller.
        out.emplace_back(text, code.substr(statement, i - statement));
      }
      joinable = true;
      // Skips the whitespace test below, keeping joinable true for the next literal.
      continue;
    } else if (c == ';' || c == '{' || c == '}') {
      statement = i + 1;
    }
    // Any other visible character, including a comment's '/', ends joining.
    if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
  }
  return out;
}

// Only .cpp files directly in dir, in readdir order; a directory that cannot be opened gives an
// empty list.
std::vector<std::string> SourcesOf(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) {
      files.push_back(dir + "/" + name);
    }
  }
  if (d) closedir(d);
  return files;
}

// A bare request name like CMD_NOP or DIAG_DLOAD_F: upper-case letters, digits and underscores
// only; "HX519_DLib" fails on its lower-case letters.
bool IsRequestName(const std::string& text) {
  return !text.empty() &&
         text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

TEST(TroubleshootingTest, EveryMessageTextInTheLibrarysSourcesHasAnEntry) {
  // Texts of the job's sources that never reach the host's message buffer.
  const std::set<std::string> notMessages = {"NOP CMD",
                                             "PREQ CMD",
                                             "Battery check CMD",
                                             "PELLAN.vdh",
                                             "HX519_DLib",
                                             "InternalName",
                                             "FileVersion",
                                             "",
                                             "PELLAN_key2.vdh",
                                             "\\VarFileInfo\\Translation",
                                             "C" /* extern "C" */};
  // Every .cpp under src/flash plus the job log source; nothing below src/flash is scanned
  // recursively.
  std::vector<std::string> files = SourcesOf(kSource + "/src/flash");
  files.push_back(kSource + "/src/log/job_log.cpp");
  size_t checked = 0;
  for (const std::string& file : files) {
    for (const auto& literal : Literals(ReadFile(file))) {
      const std::string& text = literal.first;
      const std::string& context = literal.second;
      // Texts with '%' are format strings whose filled-in forms are covered by kLibraryMessages.
      if (text.find('%') != std::string::npos || notMessages.count(text) != 0) continue;
      if (context.find("JobLog(") != std::string::npos ||
          context.find("LogLibraryLine(") != std::string::npos ||
          context.find("WriteLogLine(") != std::string::npos) {
        continue;  // log lines, not messages
      }
      // Counts each text that should reach the host, for the sanity floor at the end.
      ++checked;
      // A request name is wrapped in the bracketed failure form with number 0; the pattern must
      // contain the name between spaces, so OPEN_MODE_FLEX_IMG cannot be satisfied by the
      // OPEN_MODE_FLEX_FS_IMG entry.
      if (IsRequestName(text)) {
        const TroubleEntry* entry =
            FindTrouble("[0_an error occurred during the " + text + " processing of the request]");
        EXPECT_TRUE(entry != nullptr &&
                    std::string(entry->pattern).find(" " + text + " ") != std::string::npos)
            << file << ": no entry for a failed " << text;
        continue;
      }
      // A whole message, or the text part of "[%s %s]" or "[%s_%s]".
      bool found = FindTrouble(text) != nullptr || FindTrouble("[COM3 " + text + "]") != nullptr ||
                   FindTrouble("[/x.hex_" + text + "]") != nullptr;
      EXPECT_TRUE(found) << file << ": no troubleshooting entry for \"" << text << "\"";
    }
  }
  // An empty or wrong source directory scans nothing, so fewer than 41 checked texts fails instead
  // of passing with no checks made.
  EXPECT_GT(checked, 40u) << "the scan found too few message texts to be looking at the job";
}

// The text between the two markers must equal the generated markdown exactly, byte for byte.
TEST(TroubleshootingTest, TheManualPageIsTheTable) {
  std::string readme = ReadFile(kSource + "/docs/troubleshooting.md");
  const std::string begin = "<!-- troubleshooting table: begin -->\n";
  const std::string end = "<!-- troubleshooting table: end -->";
  size_t from = readme.find(begin);
  size_t to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // The begin marker includes its newline, so the compared text starts on the line after it.
  from += begin.size();
  EXPECT_EQ(readme.substr(from, to - from), TroubleshootingMarkdown())
      << "regenerate with: odm-flash explain --markdown";
}

}  // namespace
}  // namespace odmtool
