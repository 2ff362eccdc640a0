// phone-sim: serve as a virtual phone, or generate a sample image set.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli_options.h"

namespace {

// These are set only by OnSignal and polled by Serve's loop; volatile sig_atomic_t lets the
// handler's writes reach that loop.
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_dump = 0;

// SIGUSR1 asks for a state dump; the other handled signals, SIGINT and SIGTERM, ask the serve loop
// to stop.
void OnSignal(int signal) {
  if (signal == SIGUSR1) {
    g_dump = 1;
  } else {
    g_stop = 1;
  }
}

// Returns 1 if writing the set fails; otherwise it prints the path of each file written.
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
  // An empty dump directory turns dumps off without any message.
  if (!dir.empty() && !phone.Dump(dir, &error)) {
    fprintf(stderr, "phone-sim: dump failed: %s\n", error.c_str());
  }
}

int Serve(const phonesim::CliCommand& command) {
  phonesim::PhoneSim phone(command.phone);
  std::string error;
  if (!phone.Start(&error)) {
    fprintf(stderr, "phone-sim: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& dir : command.phone.linkDirs) {
    printf("phone-sim: serving %s/com%d -> %s\n", dir.c_str(), command.phone.portNumber,
           phone.DevicePath().c_str());
  }
  fflush(stdout);
  // For example, durationS 2.5 gives an end 2500 ms from now. The end is computed even when
  // durationS is zero or negative, but the loop below ignores it then and runs until a signal.
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long>(command.durationS * 1000));
  while (g_stop == 0 && (command.durationS <= 0 || std::chrono::steady_clock::now() < end)) {
    // The 20 ms sleep limits how long the loop takes to react to a signal or to the end time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_dump != 0) {
      // The flag is cleared before dumping, so a SIGUSR1 that arrives during the dump triggers
      // another dump.
      g_dump = 0;
      DumpState(phone, command.dumpDir);
    }
  }
  phone.Stop();
  // A final dump records the state after the phone has stopped.
  DumpState(phone, command.dumpDir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Passed to the parser as an empty string when unset.
  const char* env = getenv("ODM_FLASH_PORT_DIR");
  phonesim::CliCommand command;
  std::string error;
  if (!phonesim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                  env != nullptr ? env : "", &command, &error)) {
    fprintf(stderr, "phone-sim: %s\n(see phone-sim --help)\n", error.c_str());
    // Exit code 2 marks bad arguments; runtime failures return 1.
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
  // Handlers are installed only for serving. The zero-initialised action has no flags and an empty
  // mask.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  return Serve(command);
}
