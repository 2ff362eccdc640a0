// Wall time of a station flashing 1, 4, 8 and 32 phones at once, against
// one phone: a mode-1 job spends nearly all its time in fixed waits while
// the phone restarts, so N phones in parallel should take about as long as
// one. With --soak, the station's soak instead (station_soak.h).
//
//   station_bench [--speed-up N] [--phones 1,4,8,32] [--keep] [--json]  (default 20)
//   station_bench --soak PHONES [--speed-up N] [--seed S] [--json]
//
// Every run uses the same generated image set (the demo's), phones whose
// partition table differs (so every job erases), and the same faketime
// compression of the jobs' waits. Prints per run the wall time, its ratio
// to one phone, and the CPU time per phone of the station with its jobs and
// of phone-sim. A figure is printed only when every job succeeded; --keep
// leaves the runs' folders (events, job logs) and names them. With
// --json the figures come as one JSON object on stdout (the text goes to
// stderr): speed_up, cores, and runs, a list of {"phones", "wall_s",
// "vs_one", "station_cpu_s_per_phone" (the station with its jobs),
// "station_own_cpu_s_per_phone", "jobs_cpu_s_per_phone",
// "phone_sim_cpu_s_per_phone", "pty_floor_thread_per_port_s",
// "pty_floor_one_thread_s", "best_possible_vs_one"}: a floor is what bare pty
// round trips for every phone's erase take at once on this machine
// (pty_floor.h), and the best possible ratio adds the lower floor to one
// phone's fixed waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "pty_floor.h"
#include "station_command.h"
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

// The blocks a job erases when the phone's partition table differs from the
// image's: every job here, one exchange each.
constexpr int kEraseExchanges = 4096 - 189;

// The phone's fixed waits, in real seconds: the stages that only wait for it
// to start or restart, from a one-phone run's events (seconds on the
// compressed clock of the station).
double FixedWaitSeconds(const fs::path& events, int speedUp) {
  std::ifstream in(events);
  std::vector<std::pair<std::string, double>> stages;  // first seen, in order
  double end = 0;
  for (std::string line; std::getline(in, line);) {
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object()) continue;
    const std::string event = e.value("event", "");
    if (event == "status") {
      const std::string name = e.value("stage_name", "");
      if (stages.empty() || stages.back().first != name)
        stages.emplace_back(name, e.value("seconds", 0.0));
    } else if (event == "job_end") {
      end = e.value("seconds", 0.0);
    }
  }
  double waits = 0;
  for (size_t i = 0; i < stages.size(); ++i) {
    const std::string& name = stages[i].first;
    const double next = i + 1 < stages.size() ? stages[i + 1].second : end;
    if (name == "Starting" || name == "Download mode" || name == "Restarting phone" ||
        name == "Final wait")
      waits += next - stages[i].second;
  }
  return waits / speedUp;
}

struct Run {
  bool ok = false;
  double wall = 0;
  double waits = 0;       // the fixed waits of a one-phone run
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
  std::vector<std::string> argv = bench::StationCommand(speedUp, dir / "ports", set, dir);
  argv.insert(argv.end(), {"--ports", ports});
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
  if (phones == 1) run.waits = FixedWaitSeconds(dir / "station.jsonl", speedUp);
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
  bool keep = false;
  bench::Output out(argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--keep") {
      keep = true;
    } else if (i + 1 >= argc) {
      break;
    } else if (option == "--speed-up") {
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
  out.Text(
      "(floor: %d bare pty round trips a phone, as many hosts at once, answered by a thread a "
      "port or by one thread; best: one phone's fixed waits plus the lower floor, against one "
      "phone)\n",
      kEraseExchanges);
  out.Text("%7s %9s %9s %18s %15s %20s %11s %10s %7s\n", "phones", "wall s", "vs 1",
           "station CPU/phone", "jobs CPU/phone", "phone-sim CPU/phone", "floor/port", "floor/one",
           "best");
  nlohmann::json& figures = out.Figures();
  figures["speed_up"] = speedUp;
  figures["cores"] = cores;
  figures["runs"] = nlohmann::json::array();
  double one = 0;
  double oneWaits = 0;
  bool allOk = true;
  for (int phones : counts) {
    Run run = RunStation(root, set, phones, speedUp);
    allOk = allOk && run.ok;
    if (!run.ok) continue;
    if (phones == 1) {
      one = run.wall;
      oneWaits = run.waits;
    }
    double ratio = one > 0 ? run.wall / one : 0;
    // All phones start together and wait alike, so their erases fall in the
    // same stretch between the same waits.
    const double perPort =
        bench::PtyExchangeFloorSeconds(phones, kEraseExchanges, bench::Answerer::kThreadPerPort);
    const double oneThread =
        bench::PtyExchangeFloorSeconds(phones, kEraseExchanges, bench::Answerer::kOneThread);
    const double floor = std::min(perPort, oneThread);
    const double best = one > 0 && floor >= 0 ? (oneWaits + floor) / one : 0;
    out.Text("%7d %9.2f %9.3f %17.3fs %14.3fs %19.3fs %11.2f %10.2f %7.3f\n", phones, run.wall,
             ratio, run.stationCpu / phones, run.jobsCpu / phones, run.phoneCpu / phones, perPort,
             oneThread, best);
    figures["runs"].push_back({{"phones", phones},
                               {"wall_s", run.wall},
                               {"vs_one", ratio},
                               {"station_cpu_s_per_phone", (run.stationCpu + run.jobsCpu) / phones},
                               {"station_own_cpu_s_per_phone", run.stationCpu / phones},
                               {"jobs_cpu_s_per_phone", run.jobsCpu / phones},
                               {"phone_sim_cpu_s_per_phone", run.phoneCpu / phones},
                               {"pty_floor_thread_per_port_s", perPort},
                               {"pty_floor_one_thread_s", oneThread},
                               {"best_possible_vs_one", best}});
    // The goals: 8 phones within 1.15x of one, 32 within 1.25x.
    double goal = phones == 8 ? 1.15 : phones == 32 ? 1.25 : 0;
    if (goal > 0 && one > 0) {
      out.Text("%d phones take %.3fx the time of 1 phone (goal: at most %.2fx): %s\n", phones,
               ratio, goal, ratio <= goal ? "met" : "NOT met");
    }
  }
  // A failed run's station output is named above: it stays for the reader.
  if (!allOk) return 1;
  if (keep) {
    std::fprintf(stderr, "station_bench: the runs' folders are kept in %s\n", root.c_str());
  } else {
    fs::remove_all(root);
  }
  out.Finish();
  return 0;
}
