// The soak: `odm-flash station --loop` on 4 ports, with virtual phones (this
// process's phone-sim) that the bench replugs as a bench's operator would:
// when the station reports a phone's end, that phone goes and the next one,
// with the next fault of the seeded mix, comes on the same port. Every end
// the station reports is held against the end the phone's fault leads to
// (the fault matrix's findings), so one wrong result among a thousand shows.
#include "station_soak.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "serve/phone_sim.h"
#include "station_command.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kPorts = 4;
constexpr int kSilenceLimitS = 300;  // no word from the station this long: it is stuck
constexpr int kSettleMs = 50;        // the station's quiet before a phone is replugged

// A phone's fault and the end it leads to: success, or a failure whose
// message holds `message`.
struct Fault {
  const char* name;
  const char* rule;  // phone-sim's fault rule; "" for none
  bool success;
  const char* message;
};

const Fault kMix[] = {
    {"none", "", true, ""},
    {"bad FCS", "HELLO@1=badfcs", true, ""},
    // Late by 2 s of the job's clock (the phone runs at true speed): later
    // than the job waits, so the job sends CMD_NOP again. The phone is busy
    // until its late answer is out, as a downloader that does one thing at
    // a time, and answers the resend right behind it: the job takes the
    // first answer and drains the second.
    {"late answer", "CMD_NOP@1=slow:", true, ""},
    {"split answer", "PARTITION_TABLE@1=split", true, ""},
    {"rejected request", "OPEN_IMAGE@4=reject", false, "Programming AMSS_HD Failed"},
    {"garbage", "VERSION_READ@1=garbage", true, ""},
    {"cable pulled", "HELLO@1=hangup:0:60000", false, "HELLO"},
    {"phone silent", "*=none", false, "Version hex read failed!"},
    // A USB phone leaves and comes back as a new device once it switched
    // into its download mode: the job reopens the port and goes on.
    {"reconnects after the switch", "DIAG_DLOAD_F@1=hangup:64:300", true, ""},
};
constexpr int kKinds = sizeof(kMix) / sizeof(kMix[0]);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The station's descriptors, threads and resident memory at a moment.
struct Sample {
  int phone = 0;
  int fds = 0;
  int jobPipes = 0;  // running jobs' pipes and port claims (they come and go with the jobs)
  int threads = 0;
  long rssKb = 0;
  int Steady() const { return fds - jobPipes; }
};

Sample TakeSample(pid_t pid, int phone) {
  Sample s;
  s.phone = phone;
  fs::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
    ++s.fds;
    int fd = std::atoi(entry.path().filename().c_str());
    std::string target = fs::read_symlink(entry.path(), ec).string();
    bool claim = target.find("/odm-flash-ports/") != std::string::npos;
    if (fd > 2 && (target.rfind("pipe:", 0) == 0 || claim)) ++s.jobPipes;
  }
  std::stringstream status(ReadFile(proc / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
  }
  return s;
}

// Processes still running the tool for this soak's ports.
int LeftBehind(const fs::path& root) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadFile(entry.path() / "cmdline");
    if (line.find(ODM_TOOL) != std::string::npos && line.find(root.string()) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class Soak {
 public:
  Soak(const SoakConfig& config, bench::Output& out) : c_(config), out_(out) {
    std::mt19937 random(c_.seed);
    std::uniform_int_distribution<int> pick(0, kKinds - 1);
    for (int i = 0; i < c_.phones; ++i) faultOf_.push_back(pick(random));
    jobsOn_.assign(static_cast<size_t>(c_.phones), 0);
    std::string bytes = ReadFile(c_.set / "other-table.bin");
    table_.assign(bytes.begin(), bytes.end());
    ports_.resize(kPorts);
    early_ = c_.phones >= 200 ? 100 : std::max(1, c_.phones / 4);
  }

  int Run() {
    fs::create_directories(c_.root / "ports");
    for (int p = 0; p < kPorts && next_ < c_.phones; ++p) Plug(p);
    if (!StartStation()) return 1;
    auto start = Clock::now();
    bool stuck = !Follow();
    wall_ = std::chrono::duration<double>(Clock::now() - start).count();
    int status = 0;
    waitpid(station_, &status, 0);
    for (PortState& port : ports_) port.phone.reset();
    stationExit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    leftBehind_ = LeftBehind(c_.root);
    CountRecords();
    Report(stuck);
    // Growth is a figure to read; a wrong end or a job left running is a
    // failure.
    return !stuck && wrong_ == 0 && leftBehind_ == 0 && ends_ == c_.phones && records_ == jobs_ &&
                   recordsSucceeded_ == succeeded_
               ? 0
               : 1;
  }

 private:
  struct PortState {
    std::unique_ptr<phonesim::PhoneSim> phone;
    int phoneIndex = -1;
    std::map<int, std::pair<int, int>> jobs;  // station's phone number -> (bench phone, ordinal)
  };

  void Plug(int p) {
    int index = next_++;
    const Fault& f = kMix[faultOf_[static_cast<size_t>(index)]];
    phonesim::PhoneOptions options;
    options.linkDirs = {(c_.root / "ports").string()};
    options.portNumber = p + 1;
    options.partitionTable = table_;
    options.refurbishCount = 3;
    std::string error;
    if (f.rule[0] != '\0') {
      std::string text = f.rule;
      if (text.back() == ':') text += std::to_string(2000 / std::max(1, c_.speedUp));
      phonesim::FaultRule rule;
      phonesim::FaultRule::Parse(text, &rule, &error);
      options.faults.push_back(rule);
    }
    ports_[static_cast<size_t>(p)].phone = std::make_unique<phonesim::PhoneSim>(options);
    ports_[static_cast<size_t>(p)].phoneIndex = index;
    if (!ports_[static_cast<size_t>(p)].phone->Start(&error))
      out_.Text("soak: phone %d did not start: %s\n", index, error.c_str());
  }

  bool StartStation() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> argv =
        bench::StationCommand(c_.speedUp, c_.root / "ports", c_.set, c_.root);
    argv.insert(argv.end(), {"--ports", "1,2,3,4", "--loop"});
    station_ = fork();
    if (station_ == 0) {
      dup2(fds[1], 1);
      FILE* err = std::fopen((c_.root / "station-stderr.txt").c_str(), "w");
      if (err != nullptr) dup2(fileno(err), 2);
      close(fds[0]);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(&a[0]);
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(fds[1]);
    from_ = fds[0];
    return station_ > 0;
  }

  // Reads the station's events until it ends; false when it fell silent.
  // A phone whose job ended is replugged only once the station has had a
  // moment to say more: a job it starts at once, in the same turn, is on
  // the phone still plugged (a second job on one phone), not on the next.
  bool Follow() {
    std::string partial;
    char buffer[8192];
    for (;;) {
      pollfd in = {from_, POLLIN, 0};
      int waitMs = kSilenceLimitS * 1000;
      if (!unplug_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settled_ - Clock::now());
        waitMs = static_cast<int>(std::max<long long>(0, left.count()));
      }
      int ready = poll(&in, 1, waitMs);
      if (!unplug_.empty() && Clock::now() >= settled_) Replug();
      if (ready == 0 && waitMs < kSilenceLimitS * 1000) continue;
      if (ready == 0) {
        out_.Text("soak: no word from the station for %d s; stopping it\n", kSilenceLimitS);
        kill(station_, SIGKILL);
        close(from_);
        return false;
      }
      ssize_t n = read(from_, buffer, sizeof(buffer));
      if (n <= 0) break;
      partial.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        OnLine(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
    close(from_);
    return true;
  }

  void OnLine(const std::string& line) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) return;
    std::string event = j.value("event", "");
    int p = std::atoi(j.value("port", "0").c_str()) - 1;
    if (p < 0 || p >= kPorts) {
      if (event == "summary") summary_ = j;
      return;
    }
    PortState& port = ports_[static_cast<size_t>(p)];
    int number = j.value("phone", 0);
    if (event == "job_start") {
      int index = port.phoneIndex;
      int ordinal = index >= 0 ? ++jobsOn_[static_cast<size_t>(index)] : 0;
      port.jobs[number] = {index, ordinal};
    } else if (event == "job_end") {
      OnEnd(p, port.jobs[number], j.value("success", false), j.value("message", ""));
    }
  }

  void OnEnd(int p, std::pair<int, int> job, bool success, const std::string& message) {
    ++jobs_;
    if (success) ++succeeded_;
    int index = job.first;
    bool own = index >= 0 && job.second == 1;  // the phone's first job: its own end
    const Fault* f = index >= 0 ? &kMix[faultOf_[static_cast<size_t>(index)]] : nullptr;
    bool right =
        own && success == f->success && (success || message.find(f->message) != std::string::npos);
    if (!right) {
      ++wrong_;
      ++wrongBy_[f != nullptr ? f->name : "no phone"];
      out_.Text("soak: wrong end on COM%d, phone %d (%s%s): %s: %s\n", p + 1, index,
                f != nullptr ? f->name : "no phone plugged", own ? "" : ", a second job",
                success ? "success" : "failure", message.c_str());
    }
    if (!own) return;
    ++ends_;
    if (ends_ == early_) early_sample_ = TakeSample(station_, ends_);
    if (ends_ % 100 == 0) out_.Text("soak: %d phones\n", ends_);
    if (unplug_.empty()) settled_ = Clock::now() + std::chrono::milliseconds(kSettleMs);
    unplug_.push_back(p);
    if (ends_ == c_.phones) {
      late_sample_ = TakeSample(station_, ends_);
      kill(station_, SIGINT);  // the shift ends: no new phone
    }
  }

  // The station's jobs' records, as `odm-flash records list` reads them
  // from the soak's own records file.
  void CountRecords() {
    std::string command = std::string(ODM_TOOL) + " records list --json --records '" +
                          (c_.root / "records.db").string() + "'";
    FILE* list = popen(command.c_str(), "r");
    if (list == nullptr) return;
    std::string text;
    char buffer[8192];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), list)) > 0;) text.append(buffer, n);
    pclose(list);
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      Json j = Json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      ++records_;
      if (j.value("result", "") == "succeeded") ++recordsSucceeded_;
    }
  }

  void Replug() {
    for (int p : unplug_) {
      ports_[static_cast<size_t>(p)].phone.reset();  // unplugged
      ports_[static_cast<size_t>(p)].phoneIndex = -1;
      if (next_ < c_.phones) Plug(p);
    }
    unplug_.clear();
  }

  bool Within5(double a, double b) const { return a <= 0 ? b <= 0 : std::abs(b - a) / a <= 0.05; }

  bool Flat() const {
    if (early_sample_.phone == 0 || late_sample_.phone == 0) return false;  // not measured
    return Within5(early_sample_.Steady(), late_sample_.Steady()) &&
           Within5(early_sample_.threads, late_sample_.threads) &&
           Within5(static_cast<double>(early_sample_.rssKb),
                   static_cast<double>(late_sample_.rssKb));
  }

  void Report(bool stuck) {
    double perHour = wall_ > 0 ? ends_ / wall_ * 3600 : 0;
    out_.Text("soak: %d phones on %d ports, waits compressed %dx, fault mix seed %u\n", c_.phones,
              kPorts, c_.speedUp, c_.seed);
    int summarised = 0;
    if (summary_.contains("ports")) {
      for (const Json& p : summary_["ports"]) summarised += p.value("phones", 0);
    }
    out_.Text("  phones ended %d, station jobs %d (its summary: %d), wrong ends %d (goal 0)\n",
              ends_, jobs_, summarised, wrong_);
    for (const auto& w : wrongBy_) out_.Text("    wrong with %s: %d\n", w.first.c_str(), w.second);
    out_.Text("  records written %d for %d station jobs, %d of them succeeded for %d successes\n",
              records_, jobs_, recordsSucceeded_, succeeded_);
    out_.Text("  %.0f phones per hour at the compressed clock (%.1f s)\n", perHour, wall_);
    for (const Sample* s : {&early_sample_, &late_sample_}) {
      out_.Text(
          "  at phone %d: %d descriptors (%d of them running jobs' pipes and port claims), %d "
          "threads, "
          "%ld KB resident\n",
          s->phone, s->fds, s->jobPipes, s->threads, s->rssKb);
    }
    out_.Text("  descriptors, threads and memory flat within 5 %%: %s\n", Flat() ? "yes" : "NO");
    out_.Text("  child processes left behind %d (goal 0); station exit %d%s\n", leftBehind_,
              stationExit_, stuck ? " (stuck: killed)" : "");
    Json& f = out_.Figures();
    f["phones"] = c_.phones;
    f["speed_up"] = c_.speedUp;
    f["seed"] = c_.seed;
    f["phones_ended"] = ends_;
    f["station_jobs"] = jobs_;
    f["summary_jobs"] = summarised;
    f["wrong_ends"] = wrong_;
    f["wrong_ends_by_fault"] = wrongBy_;
    f["phones_per_hour"] = perHour;
    f["wall_s"] = wall_;
    for (const Sample* s : {&early_sample_, &late_sample_}) {
      std::string at = "at_phone_" + std::to_string(s->phone);
      f[at] = {{"descriptors", s->fds},
               {"job_pipes", s->jobPipes},
               {"threads", s->threads},
               {"rss_kb", s->rssKb}};
    }
    f["flat_within_5_percent"] = Flat();
    f["children_left_behind"] = leftBehind_;
    f["station_exit"] = stationExit_;
    f["records_written"] = records_;
    f["records_succeeded"] = recordsSucceeded_;
    f["station_successes"] = succeeded_;
  }

  const SoakConfig& c_;
  bench::Output& out_;
  std::vector<int> faultOf_;
  std::vector<int> jobsOn_;
  std::vector<uint8_t> table_;
  std::vector<PortState> ports_;
  pid_t station_ = -1;
  int from_ = -1;
  int next_ = 0;
  int ends_ = 0;
  int jobs_ = 0;
  int wrong_ = 0;
  int succeeded_ = 0;  // station jobs that ended in success
  int records_ = 0;    // the jobs' records in the soak's records file
  int recordsSucceeded_ = 0;
  int early_ = 100;
  std::map<std::string, int> wrongBy_;
  std::vector<int> unplug_;  // ports whose phone ended, to replug
  Clock::time_point settled_;
  Sample early_sample_;
  Sample late_sample_;
  Json summary_;
  double wall_ = 0;
  int stationExit_ = -1;
  int leftBehind_ = 0;
};

}  // namespace

int RunSoak(const SoakConfig& config, bench::Output& out) {
  Soak soak(config, out);
  return soak.Run();
}

}  // namespace soak
