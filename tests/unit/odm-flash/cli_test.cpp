// odm-flash's command line: what it accepts, how it names what it refuses,
// and the help and version answers.
#include "command_line/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "command_line/exit_codes.h"
#include "demo/demo.h"
#include "explain/explain_command.h"
#include "flash/flash_command.h"
#include "inspect/inspect_command.h"
#include "port/port.h"
#include "support/param_name.h"
#include "support/words.h"

namespace odmtool {
namespace {

// Same shape as the ParseArgs cases, but judged through ParseCommandLine, which also reports the
// command object it chose and an exit code.
struct UsageCase {
  const char* line;
  const char* errorPart;  // "" when the line is valid
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, AcceptsOrNamesTheProblem) {
  auto parsed = ParseCommandLine(Words(GetParam().line));
  if (GetParam().errorPart[0] == '\0') {
    EXPECT_EQ(parsed->err, "") << GetParam().line;
    // A valid line must also select a command object; chosen stays null for every refused line.
    EXPECT_NE(parsed->chosen, nullptr) << GetParam().line;
  } else {
    // Every refused line exits with kExitRefused, whichever option was wrong.
    EXPECT_EQ(parsed->exitCode, kExitRefused) << GetParam().line;
    EXPECT_EQ(parsed->chosen, nullptr) << GetParam().line;
    EXPECT_NE(parsed->err.find(GetParam().errorPart), std::string::npos)
        << GetParam().line << " gave: " << parsed->err;
  }
}

// Here an unknown command is named by its own word, and a missing value is named by its option.
// Flash accepts --force, and demo allows --phones up to 32 but refuses 33. Explain needs a MESSAGE
// unless --all is given, and tap and trace-summary have their own required options. ParamName
// turns each line into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageTest,
    testing::Values(UsageCase{"", "no command"}, UsageCase{"frobnicate", "frobnicate"},
                    UsageCase{"flash --port 3 --loader-dir L --image I.hex", ""},
                    UsageCase{"flash --port /dev/pts/4 --loader-dir L --image I", ""},
                    UsageCase{"flash --port 3 --mode refurbish", ""},
                    UsageCase{"flash --port 3 --mode=2 --json --force", ""},
                    UsageCase{"flash --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port 0 --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port COM3 --loader-dir L --image I", "--port"},
                    UsageCase{"flash --port 3 --loader-dir L", "--image"},
                    UsageCase{"flash --port 3 --image I", "--loader-dir"},
                    UsageCase{"flash --port 3 --image I --loader-dir L --mode 3", "--mode"},
                    UsageCase{"flash --port 3 --image I --loader-dir L --speed 9", "--speed"},
                    UsageCase{"flash --port 3 --image I --loader-dir", "--loader-dir"},
                    UsageCase{"inspect --image I --json", ""},
                    UsageCase{"inspect --json", "--image"},
                    UsageCase{"inspect --image I --port 3", "--port"}, UsageCase{"demo", ""},
                    UsageCase{"demo --real-time --lib x.so", ""}, UsageCase{"demo --phones 32", ""},
                    UsageCase{"demo --phones 33", "--phones"},
                    UsageCase{"demo --image I", "--image"}, UsageCase{"explain", "MESSAGE"},
                    UsageCase{"explain --all", ""}, UsageCase{"explain Erase", ""},
                    UsageCase{"tap --port 3 --device D --dir P", ""},
                    UsageCase{"tap --port 3 --device D --dir P --trace T --json", ""},
                    UsageCase{"tap --device D --dir P", "--port"},
                    UsageCase{"tap --port 0 --device D --dir P", "--port"},
                    UsageCase{"tap --port 3 --dir P", "--device"}, UsageCase{"trace-summary T", ""},
                    UsageCase{"trace-summary", "file"}),
    [](const auto& info) { return ParamName({info.param.line}); });

// Each pair is a command and a word its help must contain; the empty command stands for the
// top-level help, which must list Subcommands:. For that entry the example check reduces to
// "Example:\n  odm-flash " followed by anything.
TEST(CommandLineTest, EveryCommandAnswersHelpWithItsOptionsAndAnExample) {
  const std::pair<const char*, const char*> commands[] = {
      {"flash", "--force"},    {"inspect", "--loader-dir"}, {"explain", "--markdown"},
      {"demo", "--real-time"}, {"tap", "--trace"},          {"trace-summary", "median"},
      {"", "Subcommands:"}};
  for (const auto& c : commands) {
    // --help comes after the command word, and the required options such as --port are absent, yet
    // help must still succeed with kExitSuccess.
    auto parsed = ParseCommandLine(Words(std::string(c.first) + " --help"));
    EXPECT_EQ(parsed->exitCode, kExitSuccess) << c.first;
    EXPECT_NE(parsed->out.find(c.second), std::string::npos) << c.first << "\n" << parsed->out;
    EXPECT_NE(parsed->out.find("Example:\n  odm-flash " + std::string(c.first)), std::string::npos)
        << c.first << "\n"
        << parsed->out;
  }
  // The flash help must also document exit status 130 for a stop by Ctrl-C.
  EXPECT_NE(ParseCommandLine({"flash", "--help"})->out.find("130 stopped by Ctrl-C"),
            std::string::npos);
}

TEST(CommandLineTest, FlashFieldsReachTheCommand) {
  auto p = ParseCommandLine(Words(
      "flash --port=12 --loader-dir ld --image a.hex --lang l.hex --flex f.hex --mode increase "
      "--lib ./lib.so --json --force"));
  ASSERT_EQ(p->err, "");
  // Chosen<FlashCommand> is expected to give null when no flash command was chosen, which the
  // refused mode cases below rely on.
  FlashCommand* flash = Chosen<FlashCommand>(*p);
  ASSERT_NE(flash, nullptr);
  const FlashArgs& a = flash->args();
  EXPECT_EQ(a.port, "12");
  EXPECT_EQ(a.loaderDir, "ld");
  EXPECT_EQ(a.image, "a.hex");
  EXPECT_EQ(a.lang, "l.hex");
  EXPECT_EQ(a.flex, "f.hex");
  EXPECT_EQ(a.mode, 1);
  EXPECT_EQ(a.lib, "./lib.so");
  EXPECT_TRUE(a.json);
  EXPECT_TRUE(a.force);
}

TEST(CommandLineTest, ModeNamesAndNumbersAgree) {
  const std::pair<const char*, int> modes[] = {{"keep", 0}, {"0", 0},         {"increase", 1},
                                               {"1", 1},    {"refurbish", 2}, {"2", 2}};
  for (const auto& m : modes) {
    // The mode is passed as its own argv word, with the required --loader-dir and --image present,
    // so only the mode decides the outcome.
    auto p = ParseCommandLine(
        {"flash", "--port", "1", "--loader-dir", "d", "--image", "i", "--mode", m.first});
    ASSERT_NE(Chosen<FlashCommand>(*p), nullptr) << m.first << p->err;
    EXPECT_EQ(Chosen<FlashCommand>(*p)->args().mode, m.second) << m.first;
  }
  // These lines lack --loader-dir and --image as well, so only the null choice and the exit code
  // are checked. The empty and trailing-space values reach the parser intact because the words are
  // passed directly, not through Words.
  for (const char* refused : {"Keep", "3", "", "keep ", "increase1", "-1"}) {
    auto bad = ParseCommandLine({"flash", "--port", "1", "--mode", refused});
    EXPECT_EQ(Chosen<FlashCommand>(*bad), nullptr) << '"' << refused << '"';
    EXPECT_EQ(bad->exitCode, kExitRefused) << '"' << refused << '"';
  }
  auto p = ParseCommandLine(Words("flash --port 1 --loader-dir d --image i"));
  // Without --mode the chosen flash command holds mode 0.
  EXPECT_EQ(Chosen<FlashCommand>(*p)->args().mode, 0);
}

TEST(CommandLineTest, AnExplainedMessageMayHoldBlanks) {
  // The message is one argv word containing blanks and must come through unsplit.
  auto p = ParseCommandLine({"explain", "Erase NAND Failed"});
  ASSERT_NE(Chosen<ExplainCommand>(*p), nullptr) << p->err;
  EXPECT_EQ(Chosen<ExplainCommand>(*p)->args().message, "Erase NAND Failed");
}

TEST(CommandLineTest, VersionIsAnAnswerNotACommand) {
  // --version with no command exits with kExitSuccess and sets showVersion, unlike the empty line,
  // which is refused for having no command.
  auto p = ParseCommandLine({"--version"});
  EXPECT_EQ(p->exitCode, kExitSuccess);
  EXPECT_TRUE(p->showVersion);
}

TEST(CommandLineTest, PortNumbersAreDecimalOnly) {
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
