// Wall time of a station flashing 1, 4, 8 and 32 phones at once, against
// one phone: a mode-1 job spends nearly all its time in fixed waits while
// the phone restarts, so N phones in parallel should take about as long as
// one. With --soak, the station's soak instead (station_soak.h).
//
//   station_bench [--speed-up N] [--phones 1,4,8,32] [--json]  (default 20)
//   station_bench --soak PHONES [--speed-up N] [--seed S] [--json]
//
// Every run uses the same generated image set (the demo's), phones whose
// partition table differs (so every job erases), and the same faketime
// compression of the jobs' waits. Prints per run the wall time, its ratio
// to one phone, and the CPU time per phone of the station with its jobs and
// of phone-sim. A figure is printed only when every job succeeded. With
// --json the figures come as one JSON object on stdout (the text goes to
// stderr): speed_up, cores, and runs, a list of {"phones", "wall_s",
// "vs_one", "station_cpu_s_per_phone" (the station with its jobs),
// "station_own_cpu_s_per_phone", "jobs_cpu_s_per_phone",
// "phone_sim_cpu_s_per_phone"}.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_output.h"
#include "image_gen/image_gen.h"
#include "station_soak.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t Start(const std::vector<std::string>& argv, const std::string& out, int* readFd = nullptr) {
  int fds[2] = {-1, -1};
  if (readFd != nullptr && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = readFd != nullptr ? fds[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  if (readFd != nullptr) {
    close(fds[1]);
    *readFd = fds[0];
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The CPU seconds of an ended (not yet reaped) process itself, and of the
// children it reaped: the station and its jobs apart.
void OwnAndChildrenCpu(pid_t pid, double* own, double* children) {
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::stringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  // From the state on: utime, stime, cutime and cstime are fields 12 to 15.
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (f.size() < 16) return;
  *own = (std::stod(f[11]) + std::stod(f[12])) / tick;
  *children = (std::stod(f[13]) + std::stod(f[14])) / tick;
}

struct Run {
  bool ok = false;
  double wall = 0;
  double stationCpu = 0;  // the station itself
  double jobsCpu = 0;     // its job processes
  double phoneCpu = 0;    // phone-sim
};

Run RunStation(const fs::path& root, const fs::path& set, int phones, int speedUp) {
  Run run;
  fs::path dir = root / ("phones-" + std::to_string(phones));
  fs::create_directories(dir / "ports");
  int simOut = -1;
  pid_t sim = Start({ODM_PHONE_SIM, "--dir", (dir / "ports").string(), "--port", "1", "--phones",
                     std::to_string(phones), "--refurbish-count", "3", "--partition-table",
                     (set / "other-table.bin").string()},
                    "", &simOut);
  // Ready once it has named its last port.
  std::string said;
  char buffer[1024];
  std::string last = "com" + std::to_string(phones) + " ->";
  for (ssize_t n;
       said.find(last) == std::string::npos && (n = read(simOut, buffer, sizeof(buffer))) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  std::string ports;
  for (int i = 1; i <= phones; ++i) ports += (i > 1 ? "," : "") + std::to_string(i);
  std::vector<std::string> argv = {"env",
                                   "ODM_FLASH_PORT_DIR=" + (dir / "ports").string(),
                                   std::string("LD_PRELOAD=") + ODM_FAKETIME_LIBRARY,
                                   "FAKETIME=+0 x" + std::to_string(speedUp),
                                   ODM_TOOL,
                                   "station",
                                   "--ports",
                                   ports,
                                   "--mode",
                                   "increase",
                                   "--json",
                                   "--loader-dir",
                                   set.string(),
                                   "--image",
                                   (set / "key2.hex").string(),
                                   "--lang",
                                   (set / "language.hex").string(),
                                   "--flex",
                                   (set / "flex.hex").string(),
                                   "--work-dir",
                                   (dir / "work").string()};
  auto start = Clock::now();
  pid_t station = Start(argv, (dir / "station.jsonl").string());
  OwnAndChildrenCpu(station, &run.stationCpu, &run.jobsCpu);
  int code = WaitFor(station);
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu1 = ChildrenCpu();
  kill(sim, SIGTERM);
  close(simOut);
  WaitFor(sim);
  run.phoneCpu = ChildrenCpu() - cpu1;
  run.ok = code == 0;
  if (!run.ok)
    std::fprintf(stderr, "station_bench: %d phones: station exit %d (see %s)\n", phones, code,
                 (dir / "station.jsonl").c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int speedUp = 20;
  int soakPhones = 0;
  unsigned seed = 519;
  std::vector<int> counts = {1, 4, 8, 32};
  bench::Output out(argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    std::string option = argv[i];
    if (option == "--speed-up") {
      speedUp = std::atoi(argv[++i]);
    } else if (option == "--soak") {
      soakPhones = std::atoi(argv[++i]);
    } else if (option == "--seed") {
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (option == "--phones") {
      counts.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) counts.push_back(std::atoi(n.c_str()));
    }
  }
  char pattern[] = "/tmp/station-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  fs::path root = pattern;
  fs::path set = root / "set";
  std::string error;
  phonesim::ImageSet images = phonesim::MakeImageSet(519, phonesim::ImageSetSizes{});
  if (!phonesim::WriteImageSet(images, set.string(), &error)) {
    std::fprintf(stderr, "station_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> table = images.File("key2.hex")->Section(1)->memory.Flatten();
  for (uint8_t& b : table) b = static_cast<uint8_t>(~b);
  std::ofstream(set / "other-table.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(table.data()),
             static_cast<std::streamsize>(table.size()));

  if (soakPhones > 0) {
    int code = soak::RunSoak({soakPhones, speedUp, seed, root / "soak", set}, out);
    // A failed soak keeps its folder (the station's stderr, the ports' logs).
    if (code == 0) fs::remove_all(root);
    if (code != 0) std::fprintf(stderr, "station_bench: soak folder %s\n", root.c_str());
    out.Finish();
    return code;
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  out.Text(
      "odm-flash station, mode 1, the demo's image set, waits compressed %dx by faketime, "
      "%ld cores\n",
      speedUp, cores);
  out.Text("%7s %9s %9s %18s %15s %20s\n", "phones", "wall s", "vs 1", "station CPU/phone",
           "jobs CPU/phone", "phone-sim CPU/phone");
  nlohmann::json& figures = out.Figures();
  figures["speed_up"] = speedUp;
  figures["cores"] = cores;
  figures["runs"] = nlohmann::json::array();
  double one = 0;
  bool allOk = true;
  for (int phones : counts) {
    Run run = RunStation(root, set, phones, speedUp);
    allOk = allOk && run.ok;
    if (!run.ok) continue;
    if (phones == 1) one = run.wall;
    double ratio = one > 0 ? run.wall / one : 0;
    out.Text("%7d %9.2f %9.3f %17.3fs %14.3fs %19.3fs\n", phones, run.wall, ratio,
             run.stationCpu / phones, run.jobsCpu / phones, run.phoneCpu / phones);
    figures["runs"].push_back({{"phones", phones},
                               {"wall_s", run.wall},
                               {"vs_one", ratio},
                               {"station_cpu_s_per_phone", (run.stationCpu + run.jobsCpu) / phones},
                               {"station_own_cpu_s_per_phone", run.stationCpu / phones},
                               {"jobs_cpu_s_per_phone", run.jobsCpu / phones},
                               {"phone_sim_cpu_s_per_phone", run.phoneCpu / phones}});
    // The goals: 8 phones within 1.15x of one, 32 within 1.25x.
    double goal = phones == 8 ? 1.15 : phones == 32 ? 1.25 : 0;
    if (goal > 0 && one > 0) {
      out.Text("%d phones take %.3fx the time of 1 phone (goal: at most %.2fx): %s\n", phones,
               ratio, goal, ratio <= goal ? "met" : "NOT met");
    }
  }
  // A failed run's station output is named above: it stays for the reader.
  if (!allOk) return 1;
  fs::remove_all(root);
  out.Finish();
  return 0;
}
