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

#include "cli_options.h"
#include "phone_fixture.h"

extern char** environ;

namespace phonetest {
namespace {

const std::string kProgram = std::string(ODM_BINARY_DIR) + "/tools/phone-sim/phone-sim";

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
  for (const char* part : {"--fault SPEC", "--line-rate", "gen-images", "hangup[:BYTES[:MS]]"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_NE(RunOutput("--port 3 --bogus 1", &status).find("bad option --bogus"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(PhoneTest, GenImagesWritesTheSetOfTheLibrary) {
  int status = 0;
  RunOutput("gen-images --seed 5 --amss 3000 --out " + m_dir + "/set", &status);
  ASSERT_EQ(status, 0);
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
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const std::string link = m_dir + "/com9";
  for (int i = 0; i < 500 && access(link.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  HostLine host(link);
  ASSERT_TRUE(host.Open());
  EXPECT_EQ(ToHex(host.Exchange(Hex("7E 06 4E 95 7E"))), "7E 03 00 06 9E 4C 7E");
  EXPECT_EQ(ToHex(host.Exchange(Hex("7E 06 4E 95 7E"))), "7E 02 6A D3 7E");
  host.Close();
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0);
  const std::string json = ReadText(dump + "/state.json");
  EXPECT_NE(json.find("\"fault\":\"CMD_NOP@1=reject:6\""), std::string::npos) << json;
}

TEST(PhoneSimCommandLine, RefusesBadValues) {
  for (const char* bad :
       {"--port 0", "--mode flash", "--version 1,2,3", "--delay CMD_NOPE=5",
        "--fault CMD_NOP=explode", "--model-id 0x1FFFFFFFF", "--port", "--strict-close yes"}) {
    std::vector<std::string> args = {"--dir", "/tmp"};
    std::istringstream words(bad);
    std::string word;
    while (words >> word) args.push_back(word);
    phonesim::CliCommand command;
    std::string error;
    EXPECT_FALSE(phonesim::ParseCommandLine(args, "", &command, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(PhoneSimCommandLine, TakesTheEnvironmentsPortFolder) {
  phonesim::CliCommand command;
  std::string error;
  ASSERT_TRUE(phonesim::ParseCommandLine(
      {"--delay", "*=5", "--version", "1,2,3,4,5,6,0x7E", "--strict-close", "on"}, "/ports",
      &command, &error))
      << error;
  EXPECT_TRUE(command.phone.engine.strictClose);
  EXPECT_EQ(command.phone.linkDirs, std::vector<std::string>{"/ports"});
  EXPECT_EQ(command.phone.answerDelayMs.at("*"), 5u);
  EXPECT_EQ(command.phone.engine.version[6], 0x7Eu);
  EXPECT_FALSE(phonesim::ParseCommandLine({}, "", &command, &error));
}

}  // namespace
}  // namespace phonetest
