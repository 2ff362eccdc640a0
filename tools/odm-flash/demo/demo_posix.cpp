// The demo: a sample image set, a virtual phone whose partition table
// differs from the image's, and one full job in mode 1 (flash, erase,
// increase the refurbish count) run by `odm-flash flash` in a child process
// through the shipped library. By default the child runs under faketime,
// (its preload library set in the child's environment, so that no wrapper
// process stands between us and the job, which must get Ctrl-C itself),
// which scales the library's real sleeps from outside; the library is the
// same file that ships.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "command_line/exit_codes.h"
#include "console/console.h"
#include "demo/demo.h"
#include "demo/demo_check.h"
#include "demo/demo_report.h"
#include "image_gen/image_gen.h"
#include "library/library.h"
#include "output/output.h"
#include "paths/paths.h"
#include "records/options.h"
#include "records/record.h"
#include "records/records_command.h"
#include "serve/phone_sim.h"

namespace odmtool {
namespace {

constexpr int kSpeedUp = 20;
constexpr uint32_t kSeed = 519;
constexpr uint32_t kRefurbishCountAtStart = 3;
constexpr int kPortNumber = 1;
constexpr uint32_t kKey2ModelId = 0x50706;

#ifndef ODM_FAKETIME_LIBRARY
#define ODM_FAKETIME_LIBRARY "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
#endif

struct DemoPaths {
  std::string work, images, ports, libDir, library, log, dump;
};

bool PrepareWorkDir(const DemoArgs& args, DemoPaths& p) {
  if (args.workDir.empty()) {
    char pattern[] = "/tmp/odm-flash-demo-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    p.work = pattern;
  } else {
    p.work = args.workDir;
    mkdir(p.work.c_str(), 0755);
  }
  p.images = p.work + "/images";
  p.ports = p.work + "/ports";
  p.libDir = p.work + "/lib";
  p.log = p.work + "/job.log";
  p.dump = p.work + "/phone";
  for (const std::string& dir : {p.ports, p.libDir}) mkdir(dir.c_str(), 0755);
  return access(p.work.c_str(), W_OK) == 0;
}

// A copy of the library with a logpath.ini beside it, so that the job's
// log lands in the demo's folder.
bool PlaceLibrary(const DemoArgs& args, DemoPaths& p, std::string& error) {
  std::string source = args.lib.empty() ? DefaultLibraryPath() : args.lib;
  p.library = JoinPath(p.libDir, LibraryFileName());
  std::ifstream in(source, std::ios::binary);
  std::ofstream out(p.library, std::ios::binary | std::ios::trunc);
  if (!in || !(out << in.rdbuf())) {
    error = "cannot copy the library " + source;
    return false;
  }
  out.close();
  std::remove(p.log.c_str());
  std::ofstream(JoinPath(p.libDir, "logpath.ini")) << p.log << "\n";
  return true;
}

phonesim::PhoneOptions PhoneFor(const DemoPaths& p, const phonesim::ImageSet& set) {
  phonesim::PhoneOptions options;
  options.linkDirs = {p.ports};
  options.portNumber = kPortNumber;
  options.engine.modelId = kKey2ModelId;
  options.refurbishCount = kRefurbishCountAtStart;
  // A phone with another partition layout: the job must erase it first.
  const auto* table = set.File("key2.hex")->Section(1);
  options.partitionTable = table->memory.Flatten();
  for (uint8_t& b : options.partitionTable) b = static_cast<uint8_t>(~b);
  return options;
}

DemoFiles FilesOf(const DemoPaths& p) {
  return {p.images + "/PELLAN_key2.vdh", p.images + "/key2.hex", p.images + "/language.hex",
          p.images + "/flex.hex"};
}

std::vector<std::string> JobCommand(const DemoArgs& args, const DemoPaths& p) {
  DemoFiles f = FilesOf(p);
  std::vector<std::string> argv = {"env", "ODM_FLASH_PORT_DIR=" + p.ports};
  if (!args.realTime) {
    argv.push_back(std::string("LD_PRELOAD=") + ODM_FAKETIME_LIBRARY);
    argv.push_back("FAKETIME=+0 x" + std::to_string(kSpeedUp));
  }
  std::vector<std::string> job = {SelfExecutablePath(),
                                  "flash",
                                  "--port",
                                  std::to_string(kPortNumber),
                                  "--loader-dir",
                                  p.images,
                                  "--image",
                                  f.image,
                                  "--lang",
                                  f.lang,
                                  "--flex",
                                  f.flex,
                                  "--mode",
                                  "increase",
                                  "--lib",
                                  p.library};
  argv.insert(argv.end(), job.begin(), job.end());
  return argv;
}

// Runs the job's command; its exit code, or -1 when it did not start.
int RunChild(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  bool forwarded = false;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    // Ctrl-C reaches the job by itself; a termination request is passed on.
    if (TerminateRequested() && !forwarded) forwarded = kill(pid, SIGTERM) == 0;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "odm-flash demo: %s\n", why.c_str());
  return kExitFailed;
}

// Several phones: `odm-flash station` over ports 1 to N, the source library
// copied into a folder per port by the station itself.
std::vector<std::string> StationCommand(const DemoArgs& args, const DemoPaths& p,
                                        const std::string& library) {
  std::vector<std::string> argv = JobCommand(args, p);
  auto flash = std::find(argv.begin(), argv.end(), "flash");
  argv.erase(flash + 1, argv.end());
  *flash = "station";
  std::string ports;
  for (int i = 1; i <= args.phones; ++i) ports += (i > 1 ? "," : "") + std::to_string(i);
  DemoFiles f = FilesOf(p);
  std::vector<std::string> station = {
      "--ports", ports,  "--loader-dir", p.images,   "--image", f.image, "--lang",     f.lang,
      "--flex",  f.flex, "--mode",       "increase", "--lib",   library, "--work-dir", p.work};
  argv.insert(argv.end(), station.begin(), station.end());
  return argv;
}

// The records the demo's jobs wrote, and the summary line.
void PrintRecords(const std::string& since) {
  std::printf("\n%s", RecordsSinceText(DefaultRecordsPath(), since).c_str());
}

int RunStationDemo(const DemoArgs& args, DemoPaths& p, const phonesim::ImageSet& set,
                   std::chrono::steady_clock::time_point start, const std::string& since) {
  std::string library = args.lib.empty() ? DefaultLibraryPath() : args.lib;
  std::vector<std::unique_ptr<phonesim::PhoneSim>> phones;
  std::string error;
  for (int i = 1; i <= args.phones; ++i) {
    phonesim::PhoneOptions options = PhoneFor(p, set);
    options.portNumber = i;
    phones.push_back(std::make_unique<phonesim::PhoneSim>(options));
    if (!phones.back()->Start(&error)) return Fail("phone-sim did not start: " + error);
  }
  phonesim::PhoneState before = phones.front()->Snapshot();
  PrintStationDemoIntro(p.work, args.phones, args.realTime, kSpeedUp);
  InstallInterruptCounter();  // the station answers Ctrl-C itself
  int code = RunChild(StationCommand(args, p, library));
  bool ok = code == kExitSuccess;
  std::printf("\nPhone check (each phone's memory against the image files):\n");
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i]->Stop();
    phonesim::PhoneState after = phones[i]->Snapshot();
    phones[i]->Dump(p.dump + "-" + std::to_string(i + 1), &error);
    ok = PrintPhoneCheck(static_cast<int>(i) + 1, before, after,
                         CheckPhoneAgainstImages(after, FilesOf(p))) &&
         ok;
  }
  if (code == kExitInterrupted) return code;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Time: %.1f s wall clock%s\n", seconds,
              args.realTime ? "" : ", with the jobs' fixed waits compressed");
  std::printf("Timeline: %s/station-timeline.svg\n", p.work.c_str());
  std::printf("Demo %s\n", ok ? "OK: every phone holds the images" : "FAILED");
  std::printf("Files: %s (images, COMn/job.log, phone-n/state.json)\n", p.work.c_str());
  PrintRecords(since);
  return ok ? kExitSuccess : kExitFailed;
}

}  // namespace

int RunDemo(const DemoArgs& args) {
  auto start = std::chrono::steady_clock::now();
  const std::string since = UtcNow();
  DemoPaths p;
  std::string error;
  if (!args.realTime && access(ODM_FAKETIME_LIBRARY, R_OK) != 0) {
    return Fail(std::string("faketime is missing (") + ODM_FAKETIME_LIBRARY +
                "): run scripts/setup.sh, or use --real-time");
  }
  if (!PrepareWorkDir(args, p)) return Fail("cannot make the work folder " + p.work);
  phonesim::ImageSet set = phonesim::MakeImageSet(kSeed, phonesim::ImageSetSizes{});
  if (!phonesim::WriteImageSet(set, p.images, &error)) return Fail(error);
  if (args.phones > 1) return RunStationDemo(args, p, set, start, since);
  if (!PlaceLibrary(args, p, error)) return Fail(error);
  phonesim::PhoneSim phone(PhoneFor(p, set));
  if (!phone.Start(&error)) return Fail("phone-sim did not start: " + error);
  phonesim::PhoneState before = phone.Snapshot();
  PrintDemoIntro(p.work, phone.DevicePath(), args.realTime, kSpeedUp);
  InstallInterruptCounter();  // the job's own process answers Ctrl-C
  int code = RunChild(JobCommand(args, p));
  phone.Stop();
  phonesim::PhoneState after = phone.Snapshot();
  phone.Dump(p.dump, &error);
  if (code == kExitInterrupted) return code;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<ImageCheck> checks = CheckPhoneAgainstImages(after, FilesOf(p));
  bool ok = PrintDemoSummary(before, after, checks, code, seconds, args.realTime, kSpeedUp);
  std::printf("Files: %s (images, job.log, phone/state.json)\n", p.work.c_str());
  PrintRecords(since);
  return ok ? kExitSuccess : kExitFailed;
}

}  // namespace odmtool
