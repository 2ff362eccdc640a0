/*
 * Checks ParseArgs and its helpers ParseMode and ParsePortNumber. Each test line is split into
 * words by Words and parsed. The resulting ParsedArgs is judged either by an empty error or by an
 * error that contains the part naming the fault. A table of accepted and refused lines covers
 * flash, inspect and demo. Separate tests trace that flash values land in the record, and how mode
 * text and port text map to numbers.
 */
#include "cli_args.h"

#include <gtest/gtest.h>

#include <sstream>

namespace odmtool {
namespace {

// Extraction splits on any run of white space, so an empty line gives no words at all, which is
// the case expected to report "no command".
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// errorPart is matched as a substring of the error, so a case can name just the offending option
// rather than the whole message.
struct UsageCase {
  const char* line;
  const char* errorPart;  // "" when the line is valid
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, AcceptsOrNamesTheProblem) {
  ParsedArgs parsed = ParseArgs(Words(GetParam().line));
  // An empty errorPart means the line must parse with no error; otherwise only containment is
  // checked, never the exact wording.
  if (GetParam().errorPart[0] == '\0') {
    EXPECT_EQ(parsed.error, "") << GetParam().line;
  } else {
    EXPECT_NE(parsed.error.find(GetParam().errorPart), std::string::npos)
        << GetParam().line << " gave: " << parsed.error;
  }
}

// The flash cases show that --port must be a positive decimal number or a device path: 3 and
// /dev/pts/4 pass while 0 and COM3 are refused. An option that belongs to another command, such as
// --port for inspect or --image for demo, is named in the error.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageTest,
    testing::Values(UsageCase{"", "no command"}, UsageCase{"frobnicate", "unknown command"},
                    UsageCase{"flash --port 3 --loader-dir L --image I.hex", ""},
                    UsageCase{"flash --port /dev/pts/4 --loader-dir L --image I", ""},
                    UsageCase{"flash --port 3 --mode refurbish", ""},
                    UsageCase{"flash --port 3 --mode=2 --json", ""},
                    UsageCase{"flash --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port 0 --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port COM3 --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port 3 --loader-dir L", "--image"},
                    UsageCase{"flash --port 3 --image I", "--loader-dir"},
                    UsageCase{"flash --port 3 --image I --loader-dir L --mode 3", "--mode"},
                    UsageCase{"flash --port 3 --image I --loader-dir L --speed 9", "--speed"},
                    UsageCase{"flash --port 3 --image I --loader-dir", "needs a value"},
                    UsageCase{"flash --port 3 --json=yes --mode 2", "takes no value"},
                    UsageCase{"inspect --image I --json", ""},
                    UsageCase{"inspect --json", "--image"},
                    UsageCase{"inspect --image I --port 3", "--port"}, UsageCase{"demo", ""},
                    UsageCase{"demo --real-time --lib x.so", ""},
                    UsageCase{"demo --image I", "--image"}));

TEST(ParseArgsTest, FlashFieldsReachTheRecord) {
  ParsedArgs p = ParseArgs(Words(
      "flash --port=12 --loader-dir ld --image a.hex --lang l.hex --flex f.hex --mode increase "
      "--lib ./lib.so --json"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.command, Command::kFlash);
  EXPECT_EQ(p.flash.port, "12");
  EXPECT_EQ(p.flash.loaderDir, "ld");
  EXPECT_EQ(p.flash.image, "a.hex");
  EXPECT_EQ(p.flash.lang, "l.hex");
  EXPECT_EQ(p.flash.flex, "f.hex");
  // --mode increase becomes 1, the same number ParseMode gives for that name below.
  EXPECT_EQ(p.flash.mode, 1);
  EXPECT_EQ(p.flash.lib, "./lib.so");
  EXPECT_TRUE(p.flash.json);
}

TEST(ParseArgsTest, ModeDefaultsToKeepingTheCount) {
  ParsedArgs p = ParseArgs(Words("flash --port 1 --loader-dir d --image i"));
  // Without --mode the record holds 0, the value that keep also gives.
  EXPECT_EQ(p.flash.mode, 0);
}

TEST(ParseArgsTest, ModeNamesAndNumbersGiveTheLibrarysModes) {
  const struct {
    const char* text;
    int mode;
  } cases[] = {{"keep", 0},  {"0", 0},  {"increase", 1}, {"1", 1},      {"refurbish", 2}, {"2", 2},
               {"Keep", -1}, {"3", -1}, {"", -1},        {"keep ", -1}, {"increase1", -1}};
  for (const auto& c : cases) EXPECT_EQ(ParseMode(c.text), c.mode) << '"' << c.text << '"';
}

TEST(ParseArgsTest, PortNumbersAreDecimalOnly) {
  EXPECT_EQ(ParsePortNumber("7"), 7);
  EXPECT_EQ(ParsePortNumber("256"), 256);
  // A sign, a hex prefix and an eleven-digit number all give 0, the same value as an explicit port
  // 0.
  EXPECT_EQ(ParsePortNumber("-1"), 0);
  EXPECT_EQ(ParsePortNumber("0x10"), 0);
  EXPECT_EQ(ParsePortNumber("99999999999"), 0);
}

}  // namespace
}  // namespace odmtool
