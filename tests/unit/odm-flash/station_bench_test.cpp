// The built `odm-flash station` and `flash` as a bench treats them: a phone
// that reconnects during its own job, a work folder another station uses,
// a station killed outright, an image set changed mid-shift, a program that
// holds the port without a lock, a second job on a phone whose port is
// closed for a wait, ports written two ways, and the default work folder.
// Virtual phones; the jobs' waits compressed by faketime from outside.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "image_gen/flash_check.h"
#include "image_gen/image_gen.h"
#include "output/json_lines.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace {

using odmtool::Json;
using Clock = std::chrono::steady_clock;

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
const std::string kPhoneSim = std::string(ODM_BINARY_DIR) + "/tools/phone-sim/phone-sim";
std::string Fast(int speedUp) {
  return "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " FAKETIME='+0 x" + std::to_string(speedUp) + "' ";
}

// The next JSON event of a running tool; discarded at the end of its output
// or after timeout.
Json Next(Spawned& run, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::string line;
  if (!run.NextLine(line, timeout)) return Json(Json::value_t::discarded);
  return Json::parse(line, nullptr, false);
}

// Events up to the first for which stop holds; that one, or discarded.
template <typename Stop>
Json Until(Spawned& run, Stop stop, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  for (;;) {
    Json e = Next(run, timeout);
    if (e.is_discarded() || (e.is_object() && stop(e))) return e;
  }
}

bool Is(const Json& e, const char* event) { return e.value("event", std::string()) == event; }

Json Summary(const std::string& out) {
  size_t at = out.rfind("{\"event\":\"summary\"");
  return at == std::string::npos ? Json() : Json::parse(out.substr(at), nullptr, false);
}

std::unique_ptr<phonesim::PhoneSim> StartPhone(const std::string& dir, int port) {
  phonesim::PhoneOptions options;
  options.linkDirs = {dir};
  options.portNumber = port;
  auto phone = std::make_unique<phonesim::PhoneSim>(options);
  std::string error;
  EXPECT_TRUE(phone->Start(&error)) << error;
  return phone;
}

// Processes that have path open, as /proc tells.
std::vector<pid_t> Openers(const std::string& path) {
  struct stat target;
  std::vector<pid_t> pids;
  if (stat(path.c_str(), &target) != 0) return pids;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      struct stat open;
      if (stat(fd.path().c_str(), &open) == 0 && S_ISCHR(open.st_mode) &&
          open.st_rdev == target.st_rdev) {
        pids.push_back(std::stoi(name));
        break;
      }
    }
  }
  return pids;
}

// A program that opens the device without a lock, as a terminal would.
pid_t HoldWithoutLock(Spawned& holder, const std::string& device) {
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    std::vector<pid_t> pids = Openers(device);
    if (std::find(pids.begin(), pids.end(), holder.pid()) != pids.end()) return holder.pid();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string SetArgs(const TempDir& dir) {
  return " --loader-dir " + dir.file("set") + " --image " + dir.file("set/key2.hex");
}

void WriteSet(const TempDir& dir) {
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(4, {}), dir.file("set"), &error))
      << error;
}

// A data byte changed in the middle of the AMSS section and its record's
// checksum left as it was (the check finds the record damaged; a job that
// read it would flash the new byte), the file's size and time kept: only
// its content hash tells.
void DamageKeepingSizeAndTime(const std::string& path) {
  auto time = std::filesystem::last_write_time(path);
  std::string text = ReadFile(path);
  size_t amss = text.find(";07");
  size_t middle = text.find("\n:", amss + (text.size() - amss) / 2) + 1;
  char& digit = text[middle + 9];  // the first data byte's high digit
  digit = digit == '0' ? '1' : '0';
  WriteFile(path, text);
  std::filesystem::last_write_time(path, time);
}

class ReconnectDuringJob : public ::testing::TestWithParam<bool> {};

TEST_P(ReconnectDuringJob, IsNotTakenForTheNextPhone) {
  const bool byPath = GetParam();
  TempDir dir;
  WriteSet(dir);
  const std::string ports = dir.file("ports");
  // The phone hangs up after its answer to DIAG_DLOAD_F and comes back on a
  // new device 0.3 s later, as a USB phone does in download mode; it starts
  // its boot downloader well within the host's compressed wait (1.25 s).
  Spawned sim(kPhoneSim + " --dir " + ports +
              " --port 3 --dload-restart-ms 100 --reset-restart-ms 100 --fault "
              "DIAG_DLOAD_F=hangup:9999:300");
  ASSERT_TRUE(sim.ReadUntil("com3 ->")) << sim.output();
  const std::string port = byPath ? ports + "/com3" : "3";
  Spawned run("ODM_FLASH_PORT_DIR=" + ports + " " + Fast(40) + kTool + " station --ports " + port +
              " --loop --json" + SetArgs(dir) + " --work-dir " + dir.file("work"));
  Json end = Until(run, [](const Json& e) { return Is(e, "job_end"); });
  ASSERT_FALSE(end.is_discarded()) << run.output();
  EXPECT_EQ(end["success"], true) << end;
  // The same phone stays on the port: no second job.
  Json next = Until(
      run, [](const Json& e) { return Is(e, "job_start"); }, std::chrono::seconds(4));
  EXPECT_TRUE(next.is_discarded()) << "phone flashed again: " << next;
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Finish(), 0) << run.output();
  Json summary = Summary(run.output());
  ASSERT_EQ(summary["ports"].size(), 1u) << run.output();
  EXPECT_EQ(summary["ports"][0]["phones"], 1) << summary;
}

INSTANTIATE_TEST_SUITE_P(PortByNumberAndByPath, ReconnectDuringJob, ::testing::Bool());

TEST(StationBench, AFolderInUseIsRefusedAndTheLibraryCopyIsNeverRewrittenInPlace) {
  TempDir dir;
  auto phone1 = StartPhone(dir.file("ports"), 1);
  auto phone2 = StartPhone(dir.file("ports"), 2);
  const std::string lib = dir.file("lib/libOlv_HX519_DownloadLib.so");
  std::filesystem::create_directories(dir.file("lib"));
  std::filesystem::copy_file(
      std::string(ODM_BINARY_DIR) + "/tools/odm-flash/" + "libOlv_HX519_DownloadLib.so", lib);
  const std::string station = "ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + Fast(40) + kTool +
                              " station --mode refurbish --json --lib " + lib + " --work-dir " +
                              dir.file("work");
  // Slower, so that the second comes during its job.
  Spawned first("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + Fast(10) + kTool +
                " station --mode refurbish --json --lib " + lib + " --work-dir " +
                dir.file("work") + " --ports 1");
  ASSERT_FALSE(Until(first, [](const Json& e) { return Is(e, "job_start"); }).is_discarded())
      << first.output();
  const std::string copy = dir.file("work/COM1/libOlv_HX519_DownloadLib.so");
  struct stat before;
  ASSERT_EQ(stat(copy.c_str(), &before), 0);
  // The library the running job has loaded, as it is.
  FILE* loaded = fopen(copy.c_str(), "rb");
  ASSERT_NE(loaded, nullptr);
  std::string original = ReadFile(copy);
  // A second station in the same folder: refused, naming the first.
  RunResult second = RunCommand(station + " --ports 1");
  EXPECT_EQ(second.status, 2) << second.output;
  EXPECT_NE(second.output.find("in use by another station (pid " + std::to_string(first.pid())),
            std::string::npos)
      << second.output;
  EXPECT_EQ(first.Finish(), 0) << first.output();
  // The same library again: the copy is left as it is.
  RunResult again = RunCommand(station + " --ports 1");
  EXPECT_EQ(again.status, 0) << again.output;
  struct stat after;
  ASSERT_EQ(stat(copy.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // A new library: put in place beside the old, which a job that has it
  // loaded keeps whole.
  WriteFile(lib, ReadFile(lib) + std::string(64, '\0'));
  RunResult renewed = RunCommand(station + " --ports 1");
  EXPECT_EQ(renewed.status, 0) << renewed.output;
  EXPECT_EQ(ReadFile(copy), ReadFile(lib));
  std::string kept;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), loaded)) > 0;) kept.append(buffer, n);
  fclose(loaded);
  EXPECT_TRUE(kept == original) << "the loaded library was overwritten";
  // Another port's station in the same work folder is welcome.
  RunResult other = RunCommand(station + " --ports 2");
  EXPECT_EQ(other.status, 0) << other.output;
}

TEST(StationBench, ItsJobsEndWhenTheStationIsKilled) {
  TempDir dir;
  auto phone = StartPhone(dir.file("ports"), 1);
  // Real time: the job sits in its first wait.
  Spawned run("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + kTool +
              " station --ports 1 --mode refurbish --json --work-dir " + dir.file("work"));
  Json start = Until(run, [](const Json& e) { return Is(e, "job_start"); });
  ASSERT_FALSE(start.is_discarded()) << run.output();
  const pid_t job = start["pid"];
  kill(run.pid(), SIGKILL);
  run.Finish();
  auto gone = [job] {
    std::string stat = ReadFile("/proc/" + std::to_string(job) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
  };
  // Not ended, a refurbish job at real time runs well over a minute.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!gone() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(gone()) << "job " << job << " outlived its station: "
                      << ReadFile("/proc/" + std::to_string(job) + "/stat");
  if (!gone()) kill(job, SIGKILL);
}

TEST(StationBench, ASetChangedMidShiftIsFlashedAsCheckedThenCheckedAgain) {
  TempDir dir;
  WriteSet(dir);
  auto phone = StartPhone(dir.file("ports"), 1);
  Spawned run("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + Fast(40) + kTool +
              " station --ports 1 --loop --json" + SetArgs(dir) + " --work-dir " +
              dir.file("work"));
  ASSERT_FALSE(Until(run, [](const Json& e) { return Is(e, "job_start"); }).is_discarded())
      << run.output();
  // Under the running job: the job flashes the set it was checked as.
  DamageKeepingSizeAndTime(dir.file("set/key2.hex"));
  Json end = Until(run, [](const Json& e) { return Is(e, "job_end"); });
  ASSERT_FALSE(end.is_discarded()) << run.output();
  EXPECT_EQ(end["success"], true) << end;
  phone->Stop();
  phonesim::FlashedFiles files;
  files.language = false;
  files.flex = false;
  std::vector<std::string> wrong =
      phonesim::CheckFlashedState(phonesim::MakeImageSet(4, {}), files, phone->Snapshot());
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  // The next phone: the changed set is checked before its job, and refused.
  std::string error;
  ASSERT_TRUE(phone->Start(&error)) << error;
  Json next = Until(run, [](const Json& e) { return Is(e, "warning") || Is(e, "job_start"); });
  ASSERT_TRUE(Is(next, "warning")) << run.output();
  EXPECT_NE(next.value("text", "").find("The image set changed and has problems now"),
            std::string::npos)
      << next;
  EXPECT_EQ(run.Finish(), 1) << run.output();
  const std::string& out = run.output();
  EXPECT_NE(out.find("\"severity\":\"damaged\""), std::string::npos) << out;
  EXPECT_EQ(Summary(out)["ports"][0]["phones"], 1) << out;
}

TEST(StationBench, AProgramThatHoldsThePortWithoutALockIsNamed) {
  TempDir dir;
  auto phone = StartPhone(dir.file("ports"), 1);
  const std::string device = phone->DevicePath();
  Spawned holder("sh -c " + ShellQuote("exec sleep 60 <>" + ShellQuote(device)));
  ASSERT_EQ(HoldWithoutLock(holder, device), holder.pid());
  RunResult run = RunCommand("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + kTool +
                             " flash --port 1 --mode refurbish --json");
  EXPECT_EQ(run.status, 2) << run.output;
  Json end = Json::parse(run.output.substr(run.output.find("{\"event\":\"end\"")), nullptr, false);
  EXPECT_EQ(end["port_problem"], "held") << run.output;
  EXPECT_NE(end.value("message", "").find("pid " + std::to_string(holder.pid()) + " (sleep 60)"),
            std::string::npos)
      << run.output;
}

TEST(StationBench, InALoopAHeldPortIsFlashedOnceItsHolderLetsGo) {
  TempDir dir;
  auto phone = StartPhone(dir.file("ports"), 1);
  Spawned holder("sh -c " + ShellQuote("exec sleep 60 <>" + ShellQuote(phone->DevicePath())));
  ASSERT_EQ(HoldWithoutLock(holder, phone->DevicePath()), holder.pid());
  Spawned run("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + Fast(20) + kTool +
              " station --ports 1 --mode refurbish --loop --json --work-dir " + dir.file("work"));
  Json refused = Until(run, [](const Json& e) { return Is(e, "job_end"); });
  ASSERT_FALSE(refused.is_discarded()) << run.output();
  EXPECT_EQ(refused["success"], false);
  EXPECT_NE(refused.value("message", "").find("sleep 60"), std::string::npos) << refused;
  kill(holder.pid(), SIGKILL);
  holder.Finish();
  Json next = Until(
      run, [](const Json& e) { return Is(e, "job_end"); }, std::chrono::seconds(30));
  ASSERT_FALSE(next.is_discarded()) << run.output();
  EXPECT_EQ(next["phone"], 2) << next;
  EXPECT_EQ(next["success"], true) << next;
  kill(run.pid(), SIGINT);
  run.Finish();
}

TEST(StationBench, ASecondJobOnAPhoneInItsWaitIsRefused) {
  TempDir dir;
  WriteSet(dir);
  auto phone = StartPhone(dir.file("ports"), 1);
  const std::string ports = "ODM_FLASH_PORT_DIR=" + dir.file("ports") + " ";
  Spawned first(ports + Fast(10) + kTool + " flash --port 1 --json" + SetArgs(dir));
  // Past DIAG_DLOAD_F, in the wait for the download mode: the port closed.
  ASSERT_FALSE(
      Until(first, [](const Json& e) { return Is(e, "status") && e["stage"] == 8; }).is_discarded())
      << first.output();
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!Openers(phone->DevicePath()).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(Openers(phone->DevicePath()).empty()) << "the port stays open";
  const std::string holder = "in use by another job: pid " + std::to_string(first.pid());
  const std::string commands[] = {
      "timeout 30 " + kTool + " flash --port 1 --mode refurbish --json",
      "timeout 30 " + kTool + " flash --port " + phone->DevicePath() + " --mode refurbish --json",
      "timeout 30 " + kTool + " station --ports 1 --mode refurbish --json --work-dir " +
          dir.file("work")};
  for (const std::string& command : commands) {
    RunResult second = RunCommand(ports + command);
    EXPECT_NE(second.status, 0) << command << "\n" << second.output;
    EXPECT_NE(second.output.find(holder), std::string::npos) << command << "\n" << second.output;
  }
  EXPECT_EQ(first.Finish(), 0) << first.output();
}

TEST(StationBench, TwoDevicesOfOneNameKeepTheirOwnFoldersAndRows) {
  TempDir dir;
  auto a = StartPhone(dir.file("a"), 5);
  auto b = StartPhone(dir.file("b"), 5);
  RunResult run = RunCommand("cd " + dir.path().string() + " && " + Fast(20) + kTool +
                             " station --ports a/com5,b/com5 --mode refurbish --json --work-dir " +
                             dir.file("work"));
  EXPECT_EQ(run.status, 0) << run.output;
  Json summary = Summary(run.output);
  ASSERT_EQ(summary["ports"].size(), 2u) << run.output;
  EXPECT_EQ(summary["ports"][0]["log"], dir.file("work/a_com5/job.log"));
  EXPECT_EQ(summary["ports"][1]["log"], dir.file("work/b_com5/job.log"));
  for (const char* log : {"work/a_com5/job.log", "work/b_com5/job.log"}) {
    std::string text = ReadFile(dir.file(log));
    EXPECT_NE(text.find("ODM_Flash return..."), std::string::npos) << log;
    EXPECT_EQ(text.find("ODM_Flash return..."), text.rfind("ODM_Flash return...")) << log;
  }
}

TEST(StationBench, TerminationAndMessagesThatAreNotUtf8AreToldAsTheyAre) {
  TempDir dir;
  auto phone = StartPhone(dir.file("ports"), 1);
  const std::string ports = "ODM_FLASH_PORT_DIR=" + dir.file("ports") + " ";
  // A termination request is no Ctrl-C, for the station and for its job.
  Spawned run(ports + kTool + " station --ports 1 --mode refurbish --json --work-dir " +
              dir.file("work"));
  ASSERT_FALSE(Until(run, [](const Json& e) { return Is(e, "status"); }).is_discarded())
      << run.output();
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.Finish(), 130) << run.output();
  EXPECT_NE(run.output().find("stopped by a termination request"), std::string::npos)
      << run.output();
  EXPECT_EQ(run.output().find("Ctrl-C"), std::string::npos) << run.output();
  Spawned flash(ports + kTool + " flash --port 1 --mode refurbish");
  ASSERT_TRUE(flash.ReadUntil("Starting")) << flash.output();
  kill(flash.pid(), SIGTERM);
  EXPECT_EQ(flash.Finish(), 130) << flash.output();
  EXPECT_NE(flash.output().find("Stopped: the program was told to end"), std::string::npos)
      << flash.output();
  // The library's message holds a path's bytes that are not UTF-8: the
  // station's job_end gives them exactly, as the job does.
  const std::string image = dir.file("caf\xE9-\xFF.hex");
  RunResult bytes = RunCommand(ports + Fast(20) + kTool + " station --ports 1 --json --force " +
                               "--loader-dir " + dir.path().string() + " --image " +
                               ShellQuote(image) + " --work-dir " + dir.file("work2"));
  EXPECT_EQ(bytes.status, 1) << bytes.output;
  size_t at = bytes.output.find("{\"event\":\"job_end\"");
  ASSERT_NE(at, std::string::npos) << bytes.output;
  Json end = Json::parse(bytes.output.substr(at, bytes.output.find('\n', at) - at));
  ASSERT_TRUE(end.contains("message_base64")) << end;
  std::string exact =
      RunCommand("printf %s " + ShellQuote(end["message_base64"].get<std::string>()) +
                 " | base64 -d")
          .output;
  EXPECT_NE(exact.find("caf\xE9-\xFF.hex_an error occurred during the fopen"), std::string::npos)
      << end;
}

TEST(StationBench, WithoutAWorkDirItMakesANewFolderInTheUsersDataFolder) {
  TempDir dir;
  auto phone = StartPhone(dir.file("ports"), 1);
  std::filesystem::create_directories(dir.file("here"));
  RunResult run =
      RunCommand("cd " + dir.file("here") + " && env -u XDG_DATA_HOME HOME=" + dir.file("home") +
                 " ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + Fast(20) + kTool +
                 " station --ports 1 --mode refurbish");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("here"))) << "the current folder was written";
  const std::string base = dir.file("home/.local/share/odm-flash/station");
  ASSERT_TRUE(std::filesystem::is_directory(base)) << run.output;
  auto made = std::filesystem::directory_iterator(base)->path().string();
  // Its path first and last.
  EXPECT_EQ(run.output.find("Work folder: " + made + "\n"), 0u) << run.output;
  EXPECT_NE(run.output.rfind("Work folder: " + made + "\n"), 0u) << run.output;
  EXPECT_TRUE(std::filesystem::exists(made + "/COM1/job.log")) << run.output;
}

}  // namespace
