// The phone-sim program: help, image generation and serving from the
// command line, and the parser's refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "cli/cli_options.h"
#include "phone_fixture.h"

// Passed to posix_spawn so each child starts with the test's own environment.
extern char** environ;

namespace phonetest {
namespace {

// Built from ODM_BINARY_DIR at compile time; every test here that runs the real program starts
// this path.
const std::string kProgram = std::string(ODM_BINARY_DIR) + "/tools/phone-sim/phone-sim";

// Runs the program through the shell with stderr merged into stdout, returns all it printed, and
// stores pclose's wait status in status, which callers read raw or through WEXITSTATUS.
std::string RunOutput(const std::string& arguments, int* status) {
  FILE* pipe = popen((kProgram + " " + arguments + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
  *status = pclose(pipe);
  return output;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PhoneSimProgram, HelpTellsTheOptionsAndFaultSyntax) {
  int status = 0;
  const std::string help = RunOutput("--help", &status);
  EXPECT_EQ(status, 0);
  // Each fragment must appear somewhere in the top-level help; on failure the missing fragment is
  // printed.
  for (const char* part : {"--fault SPEC", "--line-rate", "gen-images", "hangup[:BYTES[:MS]]"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  const std::string genHelp = RunOutput("gen-images --help", &status);
  EXPECT_EQ(status, 0);
  for (const char* part : {"--seed", "--amss", "Example:"}) {
    EXPECT_NE(genHelp.find(part), std::string::npos) << part << "\n" << genHelp;
  }
  // An unknown option is named in the message and ends the program with exit code 2, apart from
  // the 0 of a help request.
  EXPECT_NE(RunOutput("--port 3 --bogus 1", &status).find("--bogus"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(PhoneTest, GenImagesWritesTheSetOfTheLibrary) {
  int status = 0;
  // What the program prints is ignored; only the files it writes are compared.
  RunOutput("gen-images --seed 5 --amss 3000 --out " + m_dir + "/set", &status);
  ASSERT_EQ(status, 0);
  // Rebuilds the set in-process with the same seed 5 and amss size 3000, so each written file must
  // match the library's text byte for byte.
  phonesim::ImageSetSizes sizes;
  sizes.amss = 3000;
  for (const auto& file : phonesim::MakeImageSet(5, sizes).files) {
    EXPECT_EQ(ReadText(m_dir + "/set/" + file.name), file.text) << file.name;
  }
}

TEST_F(PhoneTest, ServesFromTheCommandLineAndDumpsOnTermination) {
  const std::string dump = m_dir + "/dump";
  std::vector<std::string> args = {
      kProgram, "--dir", m_dir, "--port", "9", "--mode", "boot", "--fault", "CMD_NOP@1=reject:6",
      "--dump", dump};
  // argv points into the strings of args, so args must stay alive and unchanged until posix_spawn
  // has started the child.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Spawned directly rather than through popen so the test owns the pid and can signal and reap
  // it.
  ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const std::string link = m_dir + "/com9";
  // Polls for the com9 link for at most 500 × 10 ms = 5 s; if it never appears, Open below fails.
  for (int i = 0; i < 500 && access(link.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  HostLine host(link);
  ASSERT_TRUE(host.Open());
  // The rule CMD_NOP@1=reject:6 hits only the first CMD_NOP, so the same frame gets the rejection
  // once and the plain answer the second time.
  EXPECT_EQ(ToHex(host.Exchange(Hex("7E 06 4E 95 7E"))), "7E 03 00 06 9E 4C 7E");
  EXPECT_EQ(ToHex(host.Exchange(Hex("7E 06 4E 95 7E"))), "7E 02 6A D3 7E");
  host.Close();
  // On SIGTERM the program writes the --dump folder and removes its link; the zero status shows it
  // then exits normally.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  // The com9 link must be gone once the program has exited.
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  const std::string json = ReadText(dump + "/state.json");
  // The active fault rule is recorded in the dump in the same text it was given.
  EXPECT_NE(json.find("\"fault\":\"CMD_NOP@1=reject:6\""), std::string::npos) << json;
}

TEST(PhoneSimCommandLine, RefusesBadValues) {
  for (const char* bad :
       {"--port 0", "--mode flash", "--version 1,2,3", "--delay CMD_NOPE=5",
        "--fault CMD_NOP=explode", "--model-id 0x1FFFFFFFF", "--port", "--strict-close yes"}) {
    // --dir /tmp is valid on its own, so each refusal comes from the bad words alone; the bare
    // --port checks a missing value.
    std::vector<std::string> args = {"--dir", "/tmp"};
    std::istringstream words(bad);
    std::string word;
    while (words >> word) args.push_back(word);
    phonesim::CliCommand command;
    std::string error;
    // The empty second argument gives no port folder from the environment.
    EXPECT_FALSE(phonesim::ParseCommandLine(args, "", &command, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(PhoneSimCommandLine, ServeMayBeNamedAndGenImagesTakesOnlyItsOwnOptions) {
  phonesim::CliCommand command;
  std::string error;
  ASSERT_TRUE(phonesim::ParseCommandLine(
      {"serve", "--dir", "/a", "--wine-prefix", "/w", "--port", "7", "--fault", "CMD_NOP@2=none",
       "--fault", "CLOSE=badfcs", "--trickle", "3,0.0001"},
      "", &command, &error))
      << error;
  EXPECT_EQ(command.kind, phonesim::CliCommand::Kind::kServe);
  // --wine-prefix /w adds /w/dosdevices after the --dir folder, so both receive a link.
  EXPECT_EQ(command.phone.linkDirs, (std::vector<std::string>{"/a", "/w/dosdevices"}));
  EXPECT_EQ(command.phone.portNumber, 7);
  // --fault may repeat; each occurrence adds one rule.
  EXPECT_EQ(command.phone.faults.size(), 2u);
  EXPECT_EQ(command.phone.trickleBytes, 3u);
  // The second trickle number is read as seconds: 0.0001 s becomes 100 microseconds.
  EXPECT_EQ(command.phone.trickleGapUs, 100u);
  // A trickle of zero bytes is refused.
  EXPECT_FALSE(
      phonesim::ParseCommandLine({"--dir", "/a", "--trickle", "0,1"}, "", &command, &error));
  // --port belongs to serving, so gen-images refuses it.
  EXPECT_FALSE(phonesim::ParseCommandLine({"gen-images", "--out", "/o", "--port", "3"}, "",
                                          &command, &error));
  ASSERT_TRUE(phonesim::ParseCommandLine({"gen-images", "--out", "/o", "--amss", "0x100"}, "",
                                         &command, &error))
      << error;
  EXPECT_EQ(command.kind, phonesim::CliCommand::Kind::kGenImages);
  // Sizes accept hex: 0x100 gives 256.
  EXPECT_EQ(command.sizes.amss, 256u);
}

TEST(PhoneSimCommandLine, ServesSeveralPortsEachAPhoneOfItsOwn) {
  // With no --port the single port is 12; --phones N counts up from the one given port (3 with 4
  // phones gives 3,4,5,6); two ports with --phones, a repeated port, zero phones and an unknown
  // request name for --new-phone-after are refused.
  const struct {
    std::vector<std::string> args;
    std::vector<int> ports;  // empty: refused
  } cases[] = {
      {{}, {12}},
      {{"--port", "3", "--port", "5"}, {3, 5}},
      {{"--port", "3", "--phones", "4"}, {3, 4, 5, 6}},
      {{"--phones", "2"}, {12, 13}},
      {{"--port", "3", "--port", "4", "--phones", "2"}, {}},
      {{"--port", "3", "--port", "3"}, {}},
      {{"--phones", "0"}, {}},
      {{"--new-phone-after", "CMD_NOPE"}, {}},
  };
  // Each case appends --dir /p; a case must parse exactly when it lists ports, and then yield
  // those ports in that order.
  for (const auto& c : cases) {
    phonesim::CliCommand command;
    std::string error;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--dir", "/p"});
    // On failure the argument count and the parser's message tell the cases apart.
    EXPECT_EQ(phonesim::ParseCommandLine(args, "", &command, &error), !c.ports.empty())
        << args.size() << " " << error;
    if (!c.ports.empty()) {
      EXPECT_EQ(command.ports, c.ports) << error;
    }
  }
  phonesim::CliCommand command;
  std::string error;
  // --new-phone takes a number kept as newPhoneMs and --new-phone-after a request name, both on
  // the phone options.
  ASSERT_TRUE(phonesim::ParseCommandLine(
      {"--dir", "/p", "--new-phone", "250", "--new-phone-after", "RESET"}, "", &command, &error))
      << error;
  EXPECT_EQ(command.phone.newPhoneMs, 250u);
  EXPECT_EQ(command.phone.newPhoneAfter, "RESET");
}

TEST_F(PhoneTest, ServesEveryPortFromOneCommand) {
  std::vector<std::string> args = {kProgram,   "--dir", m_dir,    "--port",       "3",
                                   "--phones", "2",     "--dump", m_dir + "/dump"};
  std::vector<char*> argv;
  // &a[0] gives a writable char* into each string, which must outlive the spawn.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int out[2];
  // The child's stdout goes to this pipe so the test can wait for its startup output.
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Maps the pipe's write end onto descriptor 1 in the child only.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end so read returns 0 once the child's output ends
  // instead of blocking.
  close(out[1]);
  std::string said;
  char buffer[512];
  // Reads until the child has printed the com4 line, the second of the two ports counted from 3,
  // or until its output ends.
  for (ssize_t n; said.find("com4 ->") == std::string::npos &&
                  (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // Two phones: a count raised on one is not raised on the other.
  HostLine host(m_dir + "/com3");
  ASSERT_TRUE(host.Open());
  // The request the DIAG test shows being echoed; the echo confirms com3 took it.
  const Bytes zan = Hex("AB 28 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F3 16 7E");
  EXPECT_EQ(host.Exchange(zan), zan);
  host.Close();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's captured output is printed if it did not exit cleanly.
  EXPECT_EQ(status, 0) << said;
  // With several phones each dump goes into a subfolder named after its port.
  EXPECT_NE(ReadText(m_dir + "/dump/com3/state.json").find("\"refurbish_count\":1"),
            std::string::npos);
  EXPECT_NE(ReadText(m_dir + "/dump/com4/state.json").find("\"refurbish_count\":0"),
            std::string::npos);
}

TEST(PhoneSimCommandLine, TakesTheEnvironmentsPortFolder) {
  phonesim::CliCommand command;
  std::string error;
  // With no --dir, the port folder given from the environment becomes the only link folder.
  ASSERT_TRUE(phonesim::ParseCommandLine(
      {"--delay", "*=5", "--version", "1,2,3,4,5,6,0x7E", "--strict-close", "on"}, "/ports",
      &command, &error))
      << error;
  // --strict-close accepts on, while yes is refused in the test above.
  EXPECT_TRUE(command.phone.engine.strictClose);
  EXPECT_EQ(command.phone.linkDirs, std::vector<std::string>{"/ports"});
  EXPECT_EQ(command.phone.answerDelayMs.at("*"), 5u);
  // --version takes seven comma-separated values, hex allowed; the last, 0x7E, lands in
  // version[6], and --delay *=5 is stored under the key *.
  EXPECT_EQ(command.phone.engine.version[6], 0x7Eu);
  // Empty arguments with an empty environment folder are refused.
  EXPECT_FALSE(phonesim::ParseCommandLine({}, "", &command, &error));
}

}  // namespace
}  // namespace phonetest
