// phone-sim: serve as a virtual phone, or generate a sample image set.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cli/cli_options.h"

namespace {

// Set only by OnSignal and polled by Serve's loop. Being volatile std::sig_atomic_t lets the
// handler's write be seen by the loop.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_dump = 0;

// SIGUSR1 asks for a dump; the other signals it is installed for, SIGINT and SIGTERM, ask to stop.
// The handler only sets flags, and Serve does the dumping and stopping.
void OnSignal(int signal) {
  if (signal == SIGUSR1) {
    g_dump = 1;
  } else {
    g_stop = 1;
  }
}

// Generates the set in memory from seed and sizes, then writes it to outDir. On success it prints
// each file's path; a write failure gives exit status 1.
int GenImages(const phonesim::CliCommand& command) {
  std::string error;
  const phonesim::ImageSet set = phonesim::MakeImageSet(command.seed, command.sizes);
  if (!phonesim::WriteImageSet(set, command.outDir, &error)) {
    fprintf(stderr, "phone-sim: %s\n", error.c_str());
    return 1;
  }
  for (const auto& file : set.files) {
    printf("%s/%s\n", command.outDir.c_str(), file.name.c_str());
  }
  return 0;
}

void DumpState(const phonesim::PhoneSim& phone, const std::string& dir) {
  std::string error;
  if (!dir.empty() && !phone.Dump(dir, &error)) {
    fprintf(stderr, "phone-sim: dump failed: %s\n", error.c_str());
  }
}

// Several phones dump into a folder each, named as their ports.
std::string DumpDirOf(const phonesim::CliCommand& command, size_t index) {
  // One port dumps straight into dumpDir, while several get dumpDir/comN each: dumpDir /tmp/d with
  // ports 3 and 4 gives /tmp/d/com3 and /tmp/d/com4. An empty dumpDir stays empty, and DumpState
  // then skips the dump.
  if (command.dumpDir.empty() || command.ports.size() == 1) return command.dumpDir;
  return command.dumpDir + "/com" + std::to_string(command.ports[index]);
}

void DumpAll(const std::vector<std::unique_ptr<phonesim::PhoneSim>>& phones,
             const phonesim::CliCommand& command) {
  // The parent folder is made only for several phones, because their dumps go into subfolders of
  // it.
  if (phones.size() > 1 && !command.dumpDir.empty()) mkdir(command.dumpDir.c_str(), 0755);
  for (size_t i = 0; i < phones.size(); ++i) DumpState(*phones[i], DumpDirOf(command, i));
}

int Serve(const phonesim::CliCommand& command) {
  // One independent phone per port, each on its own pty and thread.
  std::vector<std::unique_ptr<phonesim::PhoneSim>> phones;
  for (int port : command.ports) {
    phonesim::PhoneOptions options = command.phone;
    options.portNumber = port;
    phones.push_back(std::make_unique<phonesim::PhoneSim>(options));
    std::string error;
    if (!phones.back()->Start(&error)) {
      fprintf(stderr, "phone-sim: port %d: %s\n", port, error.c_str());
      return 1;
    }
    for (const std::string& dir : options.linkDirs) {
      printf("phone-sim: serving %s/com%d -> %s\n", dir.c_str(), port,
             phones.back()->DevicePath().c_str());
    }
  }
  fflush(stdout);
  // A durationS of 1.5 puts the end 1500 ms from now. A durationS of 0 or less drops the time
  // limit, and serving runs until a signal.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(command.durationS * 1000));
  while (g_stop == 0 && (command.durationS <= 0 || std::chrono::steady_clock::now() < end)) {
    // Polls every 20 ms, so a stop or dump request takes effect within about that long.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_dump != 0) {
      g_dump = 0;
      DumpAll(phones, command);
    }
  }
  // Every phone is stopped before the final dump, so the state written is what is left once
  // serving ends.
  for (auto& phone : phones) phone->Stop();
  DumpAll(phones, command);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = getenv("ODM_FLASH_PORT_DIR");
  phonesim::CliCommand command;
  std::string error;
  if (!phonesim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                  env != nullptr ? env : "", &command, &error)) {
    fprintf(stderr, "phone-sim: %s\n(see phone-sim --help)\n", error.c_str());
    // A parse failure exits with 2, unlike the 1 returned for a failed start or image write.
    return 2;
  }
  switch (command.kind) {
    case phonesim::CliCommand::Kind::kHelp:
      fputs(command.helpText.c_str(), stdout);
      return 0;
    case phonesim::CliCommand::Kind::kGenImages:
      return GenImages(command);
    default:
      break;
  }
  // Handlers are installed only for serving, after parsing, so help and gen-images keep the
  // default signal behaviour.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  return Serve(command);
}
