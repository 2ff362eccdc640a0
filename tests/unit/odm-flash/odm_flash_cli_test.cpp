// The built odm-flash program against the virtual phone: exit codes, the
// JSON stream, pre-flight refusals, Ctrl-C, and the demo. The shipped
// library's fixed waits are compressed with faketime, from outside.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "image_gen.h"
#include "phone_sim.h"
#include "support/Run.h"
#include "support/TempDir.h"

namespace {

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
// Debian's libfaketime preloaded directly: the faketime wrapper would stand
// between the test and the tool as a parent that dies on SIGINT.
const std::string kFast = "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " FAKETIME='+0 x20' ";

struct Spawned {
  pid_t pid = -1;
  int output = -1;  // read end of the tool's stdout and stderr
};

Spawned Spawn(const std::string& command) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads the output into `output` until it holds text (the tool has got that
// far: its first status line shows its Ctrl-C handling is in place); false
// at the end of the output or after 60 s.
bool ReadUntil(Spawned& s, std::string& output, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (output.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd = {s.output, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(s.output, buffer, sizeof(buffer));
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads the output to its end and reaps the process; the exit code.
int Finish(Spawned& s, std::string& output) {
  char buffer[4096];
  for (ssize_t n; (n = read(s.output, buffer, sizeof(buffer))) > 0;) output.append(buffer, n);
  close(s.output);
  int status = 0;
  waitpid(s.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ToolTest : public testing::Test {
 protected:
  std::unique_ptr<phonesim::PhoneSim> StartPhone(const std::vector<phonesim::FaultRule>& faults) {
    phonesim::PhoneOptions options;
    options.linkDirs = {dir_.path().string()};
    options.portNumber = 5;
    options.refurbishCount = 2;
    options.faults = faults;
    auto phone = std::make_unique<phonesim::PhoneSim>(options);
    std::string error;
    EXPECT_TRUE(phone->Start(&error)) << error;
    return phone;
  }
  std::string PortDir() const {
    return "ODM_FLASH_PORT_DIR=" + ShellQuote(dir_.path().string()) + " ";
  }
  TempDir dir_;
};

TEST_F(ToolTest, RefurbishJobThroughADevicePathEndsWithStatusZero) {
  auto phone = StartPhone({});
  RunResult run = RunCommand(kFast + kTool + " flash --mode refurbish --json --port " +
                             ShellQuote(phone->DevicePath()) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\"stage\":10,\"stage_name\":\"Restarting phone\""), std::string::npos);
  EXPECT_NE(run.output.find("\"success\":true,\"message\":\"Refurbish was completed "
                            "successfully !!!\""),
            std::string::npos)
      << run.output;
  phone->Stop();
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u);
}

TEST_F(ToolTest, AFailedJobExitsWithOneAndTheLibrarysMessage) {
  phonesim::FaultRule rule;
  std::string error;
  ASSERT_TRUE(phonesim::FaultRule::Parse("DIAG_ZAN_CMD_F=none", &rule, &error)) << error;
  auto phone = StartPhone({rule});
  RunResult run = RunCommand(PortDir() + kFast + kTool + " flash --port 5 --mode 2 2>&1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("FAILED: [171_an error occurred during the DIAG_ZAN_CMD_F "
                            "processing of the request]"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Log file: none"), std::string::npos) << run.output;
}

TEST_F(ToolTest, RefusesAtOnceWhatTheJobWouldRefuse) {
  WriteFile(dir_.file("image.hex"), "*KEY2\n;01\n:00000001FF\n");
  struct Case {
    std::string args;
    int status;
    const char* why;
  } cases[] = {
      {"--port 9 --mode 2", 1, "does not open"},
      {"--port /dev/nonexistent-tty --mode 2", 1, "does not open"},
      {"--port 9 --loader-dir " + dir_.path().string() + " --image " + dir_.file("none.hex"), 2,
       "cannot be opened"},
      {"--port 9 --loader-dir " + dir_.path().string() + " --image " + dir_.file("image.hex"), 2,
       "QCSBL header section is missing"},
      {"--port 9 --mode 2 --lib " + dir_.file("missing.so"), 2, "cannot load"},
      {"--port 9 --mode 5", 2, "--mode"},
  };
  for (const Case& c : cases) {
    RunResult run = RunCommand(PortDir() + kTool + " flash " + c.args + " 2>&1");
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.why), std::string::npos) << c.args << "\n" << run.output;
  }
}

TEST_F(ToolTest, OneCtrlCWarnsAndTheJobGoesOn) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  kill(tool.pid, SIGINT);
  EXPECT_EQ(Finish(tool, output), 0) << output;
  EXPECT_NE(output.find("stopping now can leave the phone unable to start"), std::string::npos)
      << output;
  EXPECT_NE(output.find("Done: Refurbish was completed successfully !!!"), std::string::npos);
  // The job went on: the phone's count was raised.
  phone->Stop();
  EXPECT_EQ(phone->Snapshot().refurbishCount, 3u);
}

TEST_F(ToolTest, ASecondCtrlCStops) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  kill(tool.pid, SIGINT);
  ASSERT_TRUE(ReadUntil(tool, output, "Warning")) << output;
  kill(tool.pid, SIGINT);
  EXPECT_EQ(Finish(tool, output), 130) << output;
  EXPECT_NE(output.find("Stopped by Ctrl-C"), std::string::npos) << output;
}

TEST_F(ToolTest, ATerminationRequestStopsAtOnce) {
  auto phone = StartPhone({});
  Spawned tool = Spawn(PortDir() + kFast + kTool + " flash --port 5 --mode 2");
  std::string output;
  ASSERT_TRUE(ReadUntil(tool, output, "\n")) << output;
  kill(tool.pid, SIGTERM);
  EXPECT_EQ(Finish(tool, output), 130) << output;
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
}

TEST_F(ToolTest, InspectPassesACleanSetAndFailsADamagedOne) {
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(4, {}), dir_.file("set"), &error));
  std::string args = " inspect --loader-dir " + dir_.file("set") + " --image " +
                     dir_.file("set/key2.hex") + " --lang " + dir_.file("set/language.hex") +
                     " --flex " + dir_.file("set/flex.hex");
  RunResult clean = RunCommand(kTool + args + " --json > " + dir_.file("out.json"));
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(RunCommand("python3 -m json.tool " + dir_.file("out.json") + " >/dev/null").status, 0)
      << ReadFile(dir_.file("out.json"));

  std::string text = ReadFile(dir_.file("set/language.hex"));
  size_t record = text.find(":10");
  text[record + 9] = text[record + 9] == 'A' ? 'B' : 'A';
  WriteFile(dir_.file("set/language.hex"), text);
  RunResult damaged = RunCommand(kTool + args);
  EXPECT_EQ(damaged.status, 1) << damaged.output;
  EXPECT_NE(damaged.output.find("damaged: LANGUAGE records: record checksum wrong at line"),
            std::string::npos)
      << damaged.output;
}

TEST(DemoTest, FlashesTheVirtualPhoneAndChecksIt) {
  TempDir dir;
  RunResult run = RunCommand(kTool + " demo --work-dir " + ShellQuote(dir.file("demo")) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("COMPRESSED"), std::string::npos);
  EXPECT_NE(run.output.find("Blocks erased: 3907 (189 to 4095)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Refurbish count: 3 before, 4 after"), std::string::npos);
  EXPECT_NE(run.output.find("Demo OK"), std::string::npos);
}

}  // namespace
