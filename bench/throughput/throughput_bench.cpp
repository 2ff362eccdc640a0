// Payload throughput of the AMSS write, the library's longest transfer,
// against phone-sim over a pseudo-terminal, measured side by side with two
// bounds on the same machine, both one 4096-byte block per request: the
// paced bound, a 1 ms wait before each read of the answer (how hosts that
// poll read); and the line's bound, the host blocked in poll() until the
// answer lands (what a read that wakes on bytes can reach).
//
//   throughput_bench [--mb N] [--json]   (default 16; 64 for a longer, steadier figure)
//
// Prints the bound, the library's payload rate and their ratio, CPU time
// per MB sent and the peak memory after a 1 MB and an N MB image. A figure
// is printed only when the phone's AMSS image (phone-sim's dump) equals the
// file's AMSS section byte for byte. With --json the figures come as one
// JSON object on stdout (the text goes to stderr): mb, bound_mbps (and
// bound_before_mbps, bound_after_mbps), poll_bound_mbps (and
// poll_bound_before_mbps, poll_bound_after_mbps), library_mbps,
// library_seconds, ratio_to_bound_pct, ratio_to_poll_bound_pct,
// cpu_ms_per_mb, phone_cpu_ms_per_mb, peak_kb_1mb, peak_kb_large and small_image_mbps.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench_output.h"
#include "engine/phone_state.h"
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "image_gen/image_gen.h"
#include "job/job_record.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "serial/CSerialComm.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double UsageSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return UsageSeconds(usage);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A peer on the master side of a raw pty pair that answers every
// kRequest bytes with kAnswer bytes at once. Payload MB/s of the ping-pong
// that pfnTrip runs from the slave side for about `seconds`.
template <typename Trip>
double PingPong(size_t kRequest, size_t kAnswer, double seconds, Trip trip) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    perror("openpty");
    exit(1);
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  bool stop = false;
  std::thread peer([&] {
    char buffer[8192];
    size_t have = 0;
    std::string answer(kAnswer, '\0');
    answer[0] = STREAM_ANSWER_BLOCK_WRITTEN;
    answer.back() = static_cast<char>(HDLC_FLAG);
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) {
        break;
      }
      have += static_cast<size_t>(n);
      if (have >= kRequest) {
        have -= kRequest;
        if (write(master, answer.data(), answer.size()) < 0) {
          break;
        }
      }
    }
  });
  int flags = fcntl(slave, F_GETFL);
  fcntl(slave, F_SETFL, flags | O_NONBLOCK);
  std::string request(kRequest, '\x55');
  long trips = 0;
  auto start = Clock::now();
  while (Seconds(start) < seconds) {
    if (write(slave, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      break;
    }
    size_t got = 0;
    char answer[256];
    while (got < kAnswer) {
      trip(slave);
      ssize_t n = read(slave, answer, sizeof(answer));
      if (n > 0) {
        got += static_cast<size_t>(n);
      }
    }
    ++trips;
  }
  double elapsed = Seconds(start);
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  // One more request wakes the peer, which then sees the stop flag.
  if (write(slave, request.data(), request.size()) < 0) {
    std::perror("throughput_bench: waking the peer");
  }
  peer.join();
  close(slave);
  close(master);
  return static_cast<double>(trips) * 4096.0 / elapsed / 1e6;
}

// The paced bound: 4105-byte requests (a STREAM_WRITE of 4096 bytes)
// answered with 5 bytes by a peer that replies at once, the host sleeping
// 1 ms before each read as a polling packet layer does.
double MeasureBound(double seconds) {
  return PingPong(4105, 5, seconds,
                  [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

// The line's bound: the streaming write's shape with its longest stuffing
// allowance (4108-byte requests, 8-byte answers), the host blocked in
// poll() until the answer lands and never sleeping.
double MeasurePollBound(double seconds) {
  return PingPong(4108, 8, seconds, [](int fd) {
    pollfd pfd{fd, POLLIN, 0};
    (void)poll(&pfd, 1, 1000);
  });
}

// Blocks until phone-sim prints its ready line ("phone-sim: serving ...").
void WaitForReadyLine(int fd) {
  std::string seen;
  char buffer[256];
  while (seen.find("phone-sim: serving") == std::string::npos || seen.back() != '\n') {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      fprintf(stderr, "phone-sim did not start: %s\n", seen.c_str());
      exit(1);
    }
    seen.append(buffer, static_cast<size_t>(n));
  }
}

// Compares the AMSS image that phone-sim dumped on exit with the AMSS section
// of the generated set, in a child process so that neither lies in this
// process's memory (its peak is one of the figures).
bool PhoneHoldsAmss(const fs::path& dump, size_t amssBytes) {
  pid_t child = fork();
  if (child == 0) {
    phonesim::ImageSetSizes sizes;
    sizes.amss = amssBytes;
    const phonesim::ImageSet set = phonesim::MakeImageSet(7, sizes);
    const phonesim::SparseMemory& want = set.File("key2.hex")->Section(7)->memory;
    std::ifstream state(dump / "state.json");
    const nlohmann::json json = nlohmann::json::parse(state, nullptr, false);
    bool runsAgree = false;
    for (const auto& image : json.value("images", nlohmann::json::array())) {
      if (image.value("mode", -1) != 5) continue;
      std::vector<std::pair<uint64_t, uint64_t>> runs;
      for (const auto& run : image["data"]["runs"]) {
        runs.emplace_back(run["address"].get<uint64_t>(), run["length"].get<uint64_t>());
      }
      std::vector<std::pair<uint64_t, uint64_t>> wantRuns;
      for (const auto& run : want.Runs()) wantRuns.emplace_back(run.first, run.second.size());
      runsAgree = runs == wantRuns;
    }
    std::ifstream bin(dump / (phonesim::ImageFileStem(5) + ".bin"), std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(bin)),
                                   std::istreambuf_iterator<char>());
    _exit(runsAgree && got == want.Flatten() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Transfer {
  double payloadMb = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  double phoneCpuSeconds = 0;  // phone-sim's whole run, start-up included
};

// Generates a set with an AMSS image of mb MB (in a child process, so that
// its text never lies in this process's memory), serves it with phone-sim in
// its loader, and times WriteImageSection over the AMSS section.
Transfer MeasureLibrary(const fs::path& dir, size_t amssBytes) {
  fs::create_directories(dir / "ports");
  std::string gen = std::string(ODM_PHONE_SIM) + " gen-images --seed 7 --out " +
                    (dir / "images").string() + " --amss " + std::to_string(amssBytes) +
                    " >/dev/null";
  if (system(gen.c_str()) != 0) {
    fprintf(stderr, "gen-images failed\n");
    exit(1);
  }
  int ready[2];
  if (pipe(ready) != 0) {
    perror("pipe");
    exit(1);
  }
  pid_t phone = fork();
  if (phone == 0) {
    dup2(ready[1], 1);
    close(ready[0]);
    std::string portDir = (dir / "ports").string();
    std::string dumpDir = (dir / "dump").string();
    execl(ODM_PHONE_SIM, ODM_PHONE_SIM, "serve", "--dir", portDir.c_str(), "--port", "5", "--mode",
          "stream", "--dump", dumpDir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  WaitForReadyLine(ready[0]);
  setenv("ODM_FLASH_PORT_DIR", (dir / "ports").c_str(), 1);

  FlashStatus status{};
  FlashOptions options{};
  FlashRequest job{};
  job.pStatus = &status;
  job.pOptions = &options;
  CSerialComm port("COM5");
  CImageFile file;
  std::string image = (dir / "images" / "key2.hex").string();
  Transfer transfer;
  if (!port.IsValid() || !file.Open(image.c_str())) {
    fprintf(stderr, "phone-sim port or image not there\n");
    exit(1);
  }
  while (FindSectionMarker(file) != 6) {
  }
  if (WriteImageSection(file, &port, &job, IMAGE_KIND_AMSSHD) != 1 ||
      FindSectionMarker(file) != 7) {
    fprintf(stderr, "AMSS header not accepted\n");
    exit(1);
  }
  double cpu = CpuSeconds();
  auto start = Clock::now();
  int result = WriteImageSection(file, &port, &job, IMAGE_KIND_AMSS);
  transfer.seconds = Seconds(start);
  transfer.cpuSeconds = CpuSeconds() - cpu;
  transfer.payloadMb = static_cast<double>(amssBytes) / 1e6;
  if (result != 1) {
    fprintf(stderr, "AMSS write failed (%d)\n", result);
    exit(1);
  }
  kill(phone, SIGTERM);
  rusage phoneUsage{};
  wait4(phone, nullptr, 0, &phoneUsage);
  transfer.phoneCpuSeconds = UsageSeconds(phoneUsage);
  close(ready[0]);
  if (!PhoneHoldsAmss(dir / "dump", amssBytes)) {
    fprintf(stderr, "the phone's AMSS image differs from the file: no figure\n");
    exit(1);
  }
  return transfer;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Output out(argc, argv);
  size_t mb = 16;
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--mb") == 0) {
      mb = static_cast<size_t>(atol(argv[i + 1]));
    }
  }
  char pattern[] = "/tmp/odm-throughput-XXXXXX";
  fs::path dir = mkdtemp(pattern);

  Transfer small = MeasureLibrary(dir / "small", 1u << 20);
  long rssSmall = PeakRssKb();
  double bound = MeasureBound(3.0);
  double pollBound = MeasurePollBound(3.0);
  Transfer large = MeasureLibrary(dir / "large", mb << 20);
  long rssLarge = PeakRssKb();
  double boundAfter = MeasureBound(3.0);
  double pollBoundAfter = MeasurePollBound(3.0);
  fs::remove_all(dir);

  const double boundMean = (bound + boundAfter) / 2;
  const double pollBoundMean = (pollBound + pollBoundAfter) / 2;
  const double rate = large.payloadMb / large.seconds;
  const double ratio = 100.0 * rate / boundMean;
  const double pollRatio = 100.0 * rate / pollBoundMean;
  const double cpuPerMb = 1000.0 * large.cpuSeconds / large.payloadMb;
  const double phoneCpuPerMb = 1000.0 * large.phoneCpuSeconds / large.payloadMb;
  const double smallRate = small.payloadMb / small.seconds;
  out.Text("AMSS write over a pseudo-terminal against phone-sim (4096-byte blocks)\n");
  out.Text("  paced bound (1 ms before reads): %7.2f MB/s  (%.2f before, %.2f after)\n", boundMean,
           bound, boundAfter);
  out.Text("  line bound (host in poll()):     %7.2f MB/s  (%.2f before, %.2f after)\n",
           pollBoundMean, pollBound, pollBoundAfter);
  out.Text("  library, %4zu MB AMSS image:     %7.2f MB/s  (%.1f s)\n", mb, rate, large.seconds);
  out.Text("  ratio to the paced bound:        %7.1f %%\n", ratio);
  out.Text("  ratio to the line bound:         %7.1f %%\n", pollRatio);
  out.Text("  CPU time per MB sent:           %7.2f ms\n", cpuPerMb);
  out.Text("  phone-sim's CPU time per MB:    %7.2f ms\n", phoneCpuPerMb);
  out.Text("  peak memory after 1 MB image:   %7ld KB\n", rssSmall);
  out.Text("  peak memory after %zu MB image: %7ld KB\n", mb, rssLarge);
  out.Text("  (1 MB image: %.2f MB/s)\n", smallRate);
  out.Figures() = {{"mb", mb},
                   {"bound_mbps", boundMean},
                   {"bound_before_mbps", bound},
                   {"bound_after_mbps", boundAfter},
                   {"poll_bound_mbps", pollBoundMean},
                   {"poll_bound_before_mbps", pollBound},
                   {"poll_bound_after_mbps", pollBoundAfter},
                   {"ratio_to_poll_bound_pct", pollRatio},
                   {"library_mbps", rate},
                   {"library_seconds", large.seconds},
                   {"ratio_to_bound_pct", ratio},
                   {"cpu_ms_per_mb", cpuPerMb},
                   {"phone_cpu_ms_per_mb", phoneCpuPerMb},
                   {"peak_kb_1mb", rssSmall},
                   {"peak_kb_large", rssLarge},
                   {"small_image_mbps", smallRate}};
  out.Finish();
  return 0;
}
