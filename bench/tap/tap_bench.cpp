// Payload throughput of the AMSS write through `odm-flash tap` against the
// same write straight to phone-sim, over pseudo-terminals, in turns
// (direct, tapped, direct, tapped, ...) so that both see the same load. The
// tap writes its trace both ways (JSON Lines to a file, text to /dev/null),
// as a bench engineer would run it.
//
//   tap_bench [--mb N] [--rounds R] [--json]   (defaults 8 MB, 2 rounds)
//
// Prints each run, the mean rate of each kind and their ratio. A figure is
// printed only when the phone's AMSS image equals the file's AMSS section
// byte for byte after every run. With --json the figures come as one JSON
// object on stdout (the text goes to stderr): mb, rounds, direct_mbps and
// tapped_mbps (the means), tapped_vs_direct_pct, and runs, a list of
// {"kind", "round", "mbps", "seconds"}.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_output.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "image_gen.h"
#include "job/job_record.h"
#include "phone_state.h"
#include "serial/CSerialComm.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "tap_bench: %s\n", why.c_str());
  std::exit(1);
}

struct Child {
  pid_t pid = -1;
  int output = -1;
};

// Starts argv with its stdout (phone-sim) or stderr (the tap) on a pipe and
// waits for its ready text there.
Child Start(const std::vector<std::string>& argv, int stream, const std::string& ready) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(fds[1], stream);
    if (stream == 2) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
    }
    close(fds[0]);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  close(fds[1]);
  child.output = fds[0];
  std::string seen;
  char buffer[256];
  while (seen.find(ready) == std::string::npos) {
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) Die(argv[0] + " did not start: " + seen);
    seen.append(buffer, static_cast<size_t>(n));
  }
  return child;
}

void End(Child& child) {
  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  close(child.output);
}

// The AMSS image phone-sim dumped equals the file's AMSS section.
bool PhoneHoldsAmss(const fs::path& dump, const phonesim::ImageSet& set) {
  const std::vector<uint8_t> want = set.File("key2.hex")->Section(7)->memory.Flatten();
  std::ifstream bin(dump / (phonesim::ImageFileStem(5) + ".bin"), std::ios::binary);
  const std::vector<uint8_t> got((std::istreambuf_iterator<char>(bin)),
                                 std::istreambuf_iterator<char>());
  return got == want;
}

// One AMSS write to the phone in its loader, through the tap or not; MB/s.
double Run(bench::Output& out, const fs::path& dir, const phonesim::ImageSet& set, size_t amssBytes,
           bool tapped, int round) {
  const fs::path work = dir / ((tapped ? "tapped-" : "direct-") + std::to_string(round));
  fs::create_directories(work / "phone");
  fs::create_directories(work / "host");
  Child phone = Start({ODM_PHONE_SIM, "serve", "--dir", (work / "phone").string(), "--port", "5",
                       "--mode", "stream", "--dump", (work / "dump").string()},
                      1, "phone-sim: serving");
  Child tap;
  std::string port = "COM5";
  setenv("ODM_FLASH_PORT_DIR", (work / "phone").c_str(), 1);
  if (tapped) {
    tap = Start({ODM_FLASH_TOOL, "tap", "--port", "6", "--device", (work / "phone/com5").string(),
                 "--dir", (work / "host").string(), "--trace", (work / "trace.jsonl").string()},
                2, "Ctrl-C ends.");
    port = "COM6";
    setenv("ODM_FLASH_PORT_DIR", (work / "host").c_str(), 1);
  }
  double seconds = 0;
  {
    FlashStatus status{};
    FlashOptions options{};
    FlashRequest job{};
    job.pStatus = &status;
    job.pOptions = &options;
    CSerialComm comm(port.c_str());
    CImageFile file;
    if (!comm.IsValid() || !file.Open((dir / "images" / "key2.hex").c_str())) {
      Die("port or image not there");
    }
    while (FindSectionMarker(file) != 6) {
    }
    if (WriteImageSection(file, &comm, &job, IMAGE_KIND_AMSSHD) != 1 ||
        FindSectionMarker(file) != 7) {
      Die("AMSS header not accepted");
    }
    const auto start = Clock::now();
    const int result = WriteImageSection(file, &comm, &job, IMAGE_KIND_AMSS);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result != 1) Die("AMSS write failed");
  }
  if (tapped) End(tap);
  End(phone);
  if (!PhoneHoldsAmss(work / "dump", set)) Die("the phone's AMSS image differs: no figure");
  const double rate = static_cast<double>(amssBytes) / seconds / 1e6;
  const char* kind = tapped ? "tapped" : "direct";
  out.Text("  %-7s run %d: %7.2f MB/s (%.2f s)\n", kind, round, rate, seconds);
  out.Figures()["runs"].push_back(
      {{"kind", kind}, {"round", round}, {"mbps", rate}, {"seconds", seconds}});
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Output out(argc, argv);
  size_t mb = 8;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--mb") == 0) mb = static_cast<size_t>(std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (rounds < 1) Die("--rounds must be at least 1");
  char pattern[] = "/tmp/odm-tap-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
  const fs::path dir = pattern;
  phonesim::ImageSetSizes sizes;
  sizes.amss = mb << 20;
  const phonesim::ImageSet set = phonesim::MakeImageSet(7, sizes);
  std::string error;
  if (!phonesim::WriteImageSet(set, (dir / "images").string(), &error)) Die(error);

  out.Text("AMSS write of %zu MB to phone-sim on a pty, direct and through odm-flash tap\n", mb);
  nlohmann::json& figures = out.Figures();
  figures["mb"] = mb;
  figures["rounds"] = rounds;
  figures["runs"] = nlohmann::json::array();
  double direct = 0, tapped = 0;
  for (int round = 1; round <= rounds; ++round) {
    direct += Run(out, dir, set, sizes.amss, false, round);
    tapped += Run(out, dir, set, sizes.amss, true, round);
  }
  fs::remove_all(dir);
  direct /= rounds;
  tapped /= rounds;
  const double ratio = 100.0 * tapped / direct;
  out.Text("  direct (mean):                 %7.2f MB/s\n", direct);
  out.Text("  through the tap (mean):        %7.2f MB/s\n", tapped);
  out.Text("  tapped / direct:               %7.1f %%  (goal: at least 95 %%)\n", ratio);
  figures["direct_mbps"] = direct;
  figures["tapped_mbps"] = tapped;
  figures["tapped_vs_direct_pct"] = ratio;
  out.Finish();
  return 0;
}
