// A host program as service tools are written: loads the shipped library
// by path, starts one job, polls the status and prints every change.
//   e2e_host <library> <port> <mode> <loader dir> <image> <lang> <flex> [<log>]
// Prints "status stage=S progress=P result=R" per change, then
// "end result=R stage=S progress=P message=M". Given the job's log file, a
// success waits for the worker's last log line before the program ends (it
// is written after the end status). Exit 0 when the job ended, 3 when it did
// not within 10 minutes (or its last log line did not come), 4 when the
// library did not load.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "odm_flash.h"

namespace {

// Whether the log file's last CR LF line ends with text.
bool LastLineIs(const char* path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string tail = text + "\r\n";
  return content.size() >= tail.size() &&
         content.compare(content.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    fprintf(stderr,
            "usage: e2e_host <library> <port> <mode> <loader dir> <image> <lang> <flex> [<log>]\n");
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
  FlashOptions options{};
  options.nRefurbishMode = atoi(argv[3]);
  FlashStatus status{0, 0, -1};
  static char message[ODM_MESSAGE_MIN_SIZE];
  int32_t started =
      flash(atoi(argv[2]), argv[4], argv[5], argv[6], argv[7], 0, &options, &status, message);
  printf("returned=%d\n", started);
  if (started != 1) {
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  FlashStatus last{0, 0, -2};
  for (;;) {
    FlashStatus now{__atomic_load_n(&status.nProgress, __ATOMIC_ACQUIRE),
                    __atomic_load_n(&status.nResult, __ATOMIC_ACQUIRE),
                    __atomic_load_n(&status.nStage, __ATOMIC_ACQUIRE)};
    if (now.nStage != last.nStage || now.nProgress != last.nProgress ||
        now.nResult != last.nResult) {
      printf("status stage=%d progress=%u result=%d\n", now.nStage, now.nProgress, now.nResult);
      last = now;
    }
    if (now.nResult == ODM_RESULT_FAILED || now.nStage == ODM_STAGE_DONE) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      printf("timeout\n");
      return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The worker writes its closing log line after the end status.
  if (argc == 9 && status.nStage == ODM_STAGE_DONE && !LastLineIs(argv[8], "ODM_Flash return...")) {
    while (!LastLineIs(argv[8], "ODM_Flash return...")) {
      if (std::chrono::steady_clock::now() > deadline) {
        printf("timeout waiting for the last log line\n");
        return 3;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  printf("end result=%d stage=%d progress=%u message=%s\n", status.nResult, status.nStage,
         status.nProgress, message);
  return 0;
}
