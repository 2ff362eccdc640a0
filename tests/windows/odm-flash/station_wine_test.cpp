// `odm-flash station` of the Windows build under Wine: its jobs as child
// processes in a Job object, against virtual phones linked into the
// prefix's dosdevices. Refurbish jobs at true speed (a 5 s and an 80 s
// wait): a port whose phone fails, a job killed in the middle, and the
// station itself killed, after which none of its jobs may live on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/json_lines.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/wine_builds.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using odmtool::Json;

std::string WinePath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

fs::path Prefix() { return WinePrefixDir("station"); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Linux processes running odm-flash.exe's command (" flash ", " station
// ") for workDir: Wine gives a Windows process the command line it was
// started with. Zombies are not counted: they run nothing.
std::vector<pid_t> ToolProcesses(const std::string& command, const std::string& workDir) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadAll(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("odm-flash.exe") != std::string::npos &&
        line.find(command) != std::string::npos && line.find(workDir) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

std::vector<pid_t> JobProcesses(const std::string& workDir) {
  return ToolProcesses(" flash ", workDir);
}

class StationUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    if (WineBuildDir().empty()) {
      GTEST_SKIP() << "configured without a Windows build to run under Wine";
    }
    fs::path build = WineBuildDir();
    fs::copy_file(build / "tools" / "odm-flash" / "odm-flash.exe", dir_.path() / "odm-flash.exe");
    fs::copy_file(build / "src" / "Olv_HX519_DownloadLib.dll",
                  dir_.path() / "Olv_HX519_DownloadLib.dll");
    pid_t version = Launch({"--version"});
    ASSERT_EQ(Finish(version, 120), 0) << ReadAll(output());
  }

  void TearDown() override {
    for (pid_t pid : JobProcesses(WinePath(work()))) kill(pid, SIGKILL);
  }

  fs::path output() const { return dir_.path() / "station-output.txt"; }
  fs::path work() const { return dir_.path() / "work"; }

  // The station (or any odm-flash command) under Wine, its output into a
  // file; its pid is the Windows program's own process (the script execs
  // Wine, which becomes the program).
  pid_t Launch(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      setenv("WINEPREFIX", Prefix().c_str(), 1);
      int out = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::string script = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
      std::vector<std::string> all = {"bash", script, "odm-flash.exe"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (std::string& a : all) raw.push_back(&a[0]);
      raw.push_back(nullptr);
      execv("/bin/bash", raw.data());
      _exit(127);
    }
    return pid;
  }

  pid_t LaunchStation(const std::string& ports) {
    return Launch({"station", "--ports", ports, "--mode", "refurbish", "--json", "--work-dir",
                   WinePath(work())});
  }

  // Its exit code; -1 when it was killed or outlived seconds (then killed).
  static int Finish(pid_t pid, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<Json> Events() const {
    std::vector<Json> events;
    std::stringstream lines(ReadAll(output()));
    for (std::string line; std::getline(lines, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object()) events.push_back(j);
    }
    return events;
  }

  // Waits until count jobs run (as Linux processes) and have said a word.
  bool AwaitJobs(size_t count, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      size_t statuses = 0;
      for (const Json& e : Events()) statuses += e.value("event", "") == "status" ? 1 : 0;
      if (statuses >= count && JobProcesses(WinePath(work())).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::unique_ptr<phonesim::PhoneSim> StartPhone(int port, const std::string& fault = "") {
    phonesim::PhoneOptions options;
    options.linkDirs = {(Prefix() / "dosdevices").string()};
    options.portNumber = port;
    options.refurbishCount = 7;
    std::string error;
    if (!fault.empty()) {
      phonesim::FaultRule rule;
      EXPECT_TRUE(phonesim::FaultRule::Parse(fault, &rule, &error)) << error;
      options.faults.push_back(rule);
    }
    auto phone = std::make_unique<phonesim::PhoneSim>(options);
    EXPECT_TRUE(phone->Start(&error)) << error;
    return phone;
  }

  // The summary's record of each port, by port.
  std::map<std::string, Json> SummaryPorts() const {
    std::map<std::string, Json> ports;
    for (const Json& e : Events()) {
      if (e.value("event", "") != "summary") continue;
      for (const Json& p : e["ports"]) ports[p.value("port", "")] = p;
    }
    return ports;
  }

  // Waits until the output holds count events named event.
  bool AwaitEvents(const std::string& event, size_t count, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      size_t seen = 0;
      for (const Json& e : Events()) seen += e.value("event", "") == event ? 1 : 0;
      if (seen >= count) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  TempDir dir_;
};

TEST_F(StationUnderWine, TwoPortsOneOfWhosePhonesFailsEndWithTheRightSummary) {
  auto good = StartPhone(41);
  auto bad = StartPhone(42, "DIAG_CONTROL_F=reject");
  int code = Finish(LaunchStation("41,42"), 400);
  std::string said = ReadAll(output());
  EXPECT_EQ(code, 1) << said;
  std::map<std::string, Json> ports = SummaryPorts();
  ASSERT_EQ(ports.size(), 2u) << said;
  EXPECT_EQ(ports["41"].value("passed", 0), 1) << said;
  EXPECT_EQ(ports["41"].value("failed", 0), 0) << said;
  EXPECT_EQ(ports["41"].value("last_message", ""), "Refurbish was completed successfully !!!");
  EXPECT_EQ(ports["42"].value("passed", 0), 0) << said;
  EXPECT_EQ(ports["42"].value("failed", 0), 1) << said;
  EXPECT_NE(ports["42"].value("last_message", "").find("DIAG_CONTROL_F"), std::string::npos)
      << said;
  EXPECT_TRUE(fs::exists(work() / "station-timeline.svg"));
  EXPECT_TRUE(fs::exists(work() / "COM41" / "job.log"));
  good->Stop();
  bad->Stop();
  EXPECT_EQ(good->Snapshot().refurbishCount, 8u);
  EXPECT_EQ(bad->Snapshot().refurbishCount, 7u);
  EXPECT_TRUE(JobProcesses(WinePath(work())).empty());
}

TEST_F(StationUnderWine, AJobKilledInTheMiddleFailsItsOwnPortOnly) {
  auto first = StartPhone(43);
  auto second = StartPhone(44);
  pid_t station = LaunchStation("43,44");
  ASSERT_TRUE(AwaitJobs(2, 120)) << ReadAll(output());
  pid_t victim = 0;
  for (pid_t pid : JobProcesses(WinePath(work()))) {
    std::string line = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("--port 44 ") != std::string::npos) victim = pid;
  }
  ASSERT_NE(victim, 0) << ReadAll(output());
  kill(victim, SIGKILL);
  int code = Finish(station, 400);
  std::string said = ReadAll(output());
  EXPECT_EQ(code, 1) << said;
  std::map<std::string, Json> ports = SummaryPorts();
  EXPECT_EQ(ports["43"].value("passed", 0), 1) << said;
  EXPECT_EQ(ports["44"].value("failed", 0), 1) << said;
  EXPECT_NE(ports["44"].value("last_message", "").find("the job's process ended"),
            std::string::npos)
      << said;
  first->Stop();
  EXPECT_EQ(first->Snapshot().refurbishCount, 8u);
}

TEST_F(StationUnderWine, AKilledStationLeavesNoJobBehind) {
  auto first = StartPhone(45);
  auto second = StartPhone(46);
  pid_t launched = LaunchStation("45,46");
  ASSERT_TRUE(AwaitJobs(2, 120)) << ReadAll(output());
  std::vector<pid_t> station = ToolProcesses(" station ", WinePath(work()));
  ASSERT_EQ(station.size(), 1u);
  kill(station.front(), SIGKILL);
  Finish(launched, 10);
  // The Job object goes with the station's last handle, and its jobs with it.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!JobProcesses(WinePath(work())).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(JobProcesses(WinePath(work())).empty()) << ReadAll(output());
}

}  // namespace

namespace {

// A job that crashes fails its port, naming the exception.
TEST_F(StationUnderWine, ACrashedJobFailsItsPortWithTheExceptionCode) {
  fs::path crash =
      WineBuildDir() / "tests" / "windows" / "programs" / "crash-library" / "crash_library.dll";
  ASSERT_TRUE(fs::exists(crash)) << crash;
  fs::copy_file(crash, dir_.path() / "crash_library.dll");
  auto phone = StartPhone(48);
  int code =
      Finish(Launch({"station", "--ports", "48", "--mode", "refurbish", "--json", "--lib",
                     WinePath(dir_.path() / "crash_library.dll"), "--work-dir", WinePath(work())}),
             300);
  std::string said = ReadAll(output());
  EXPECT_EQ(code, 1) << said;
  std::map<std::string, Json> ports = SummaryPorts();
  EXPECT_EQ(ports["48"].value("failed", 0), 1) << said;
  EXPECT_EQ(ports["48"].value("last_message", ""),
            "the job's process ended by exception 0xC0000005 (access violation) before the job "
            "ended (the phone may need flashing again)")
      << said;
}

// --loop: the first phone stays on the port after its job (no second job
// on it); once it is unplugged and another comes on the same COM port, that
// one is flashed. A Ctrl-C (Wine turns SIGINT into one) ends the station
// once no job runs.
TEST_F(StationUnderWine, LoopFlashesTheNextPhoneOnItsComPortAndStopsOnCtrlC) {
  auto first = StartPhone(47);
  pid_t launched = Launch({"station", "--ports", "47", "--loop", "--mode", "refurbish", "--json",
                           "--work-dir", WinePath(work())});
  ASSERT_TRUE(AwaitEvents("job_end", 1, 300)) << ReadAll(output());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(AwaitEvents("job_start", 2, 0)) << "a second job on the same phone";
  first->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto second = StartPhone(47, "DIAG_CONTROL_F=reject");
  ASSERT_TRUE(AwaitEvents("job_end", 2, 300)) << ReadAll(output());
  std::vector<pid_t> station = ToolProcesses(" station ", WinePath(work()));
  ASSERT_EQ(station.size(), 1u);
  kill(station.front(), SIGINT);
  int code = Finish(launched, 60);
  std::string said = ReadAll(output());
  EXPECT_EQ(code, 1) << said;
  std::map<std::string, Json> ports = SummaryPorts();
  EXPECT_EQ(ports["47"].value("phones", 0), 2) << said;
  EXPECT_EQ(ports["47"].value("passed", 0), 1) << said;
  EXPECT_EQ(ports["47"].value("failed", 0), 1) << said;
  EXPECT_EQ(first->Snapshot().refurbishCount, 8u);
}

}  // namespace
