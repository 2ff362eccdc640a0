// A host that does what careless hosts do with the shipped library.
//
//   e2e_lifecycle_host <library> poll-at-once <port>
//     Runs a job on a port where no phone is (it fails), then starts a second
//     job with the same status record and reads the record at once after
//     ODM_Flash returned: "at-return stage=S progress=P result=R".
//   e2e_lifecycle_host <library> unload <port> <mode> <loader dir> <image> <lang> <flex>
//     Starts a job, waits until it talks to the phone (stage 8), unloads the
//     library ("unloaded") and goes on polling the status record until the
//     job's end; then tries to lock the port ("port free" or "port held").
// Both print "end result=R stage=S progress=P message=M" at the job's end.
// Exit 0 when the job ended, 3 when it did not within 10 minutes, 4 when the
// library did not load.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "odm_flash.h"

namespace {

FlashStatus Read(const FlashStatus& status) {
  return FlashStatus{__atomic_load_n(&status.nProgress, __ATOMIC_ACQUIRE),
                     __atomic_load_n(&status.nResult, __ATOMIC_ACQUIRE),
                     __atomic_load_n(&status.nStage, __ATOMIC_ACQUIRE)};
}

bool Ended(const FlashStatus& s) {
  return s.nResult == ODM_RESULT_FAILED || s.nStage == ODM_STAGE_DONE;
}

// Polls until pred holds; false after 10 minutes.
template <typename Pred>
bool PollUntil(const FlashStatus& status, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!pred(Read(status))) {
    if (std::chrono::steady_clock::now() > deadline) {
      printf("timeout\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PrintEnd(const FlashStatus& status, const char* message) {
  // The worker writes its closing log line after the end status.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  FlashStatus s = Read(status);
  printf("end result=%d stage=%d progress=%u message=%s\n", s.nResult, s.nStage, s.nProgress,
         message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: e2e_lifecycle_host <library> poll-at-once|unload <port> ...\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    printf("dlopen failed: %s\n", dlerror());
    return 4;
  }
  auto flash = reinterpret_cast<PFN_ODM_Flash>(dlsym(library, "ODM_Flash"));
  if (flash == nullptr) {
    printf("dlsym failed\n");
    return 4;
  }
  const std::string command = argv[2];
  const int port = atoi(argv[3]);
  static FlashOptions options{};
  static FlashStatus status{0, 0, -1};
  static char message[ODM_MESSAGE_MIN_SIZE];

  if (command == "poll-at-once") {
    if (flash(port, "", "", "", "", 0, &options, &status, message) != 1 ||
        !PollUntil(status, Ended)) {
      return 3;
    }
    PrintEnd(status, message);
    const int32_t started = flash(port, "", "", "", "", 0, &options, &status, message);
    FlashStatus now = Read(status);
    printf("returned=%d\n", started);
    printf("at-return stage=%d progress=%u result=%d\n", now.nStage, now.nProgress, now.nResult);
    if (started != 1 || !PollUntil(status, Ended)) {
      return 3;
    }
    PrintEnd(status, message);
    return 0;
  }

  if (command == "unload" && argc == 9) {
    options.nRefurbishMode = atoi(argv[4]);
    if (flash(port, argv[5], argv[6], argv[7], argv[8], 0, &options, &status, message) != 1) {
      printf("returned=0\n");
      return 0;
    }
    if (!PollUntil(status, [](const FlashStatus& s) {
          return s.nStage == ODM_STAGE_DOWNLOAD || Ended(s);
        })) {
      return 3;
    }
    printf("unloaded=%d\n", dlclose(library) == 0 ? 1 : 0);
    fflush(stdout);
    if (!PollUntil(status, Ended)) {
      return 3;
    }
    PrintEnd(status, message);
    const char* dir = getenv("ODM_FLASH_PORT_DIR");
    std::string link = std::string(dir != nullptr ? dir : ".") + "/com" + std::to_string(port);
    int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    printf("%s\n", free ? "port free" : "port held");
    if (fd >= 0) {
      close(fd);
    }
    return 0;
  }
  fprintf(stderr, "unknown command\n");
  return 2;
}
