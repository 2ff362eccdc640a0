// `odm-flash tap` between the shipped library (run by `odm-flash flash`,
// its waits compressed by faketime) and phone-sim: the job goes through and
// its trace and summary show what happened on the line; the tap follows a
// host that reopens the port and a phone that goes away and comes back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "image_gen/image_gen.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "tap/tap_summary.h"
#include "wire/framing.h"

namespace {

using odmtool::tap::Record;

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
const std::string kFaketime = "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " ";

// Ends a program as Ctrl-C would: its exit code, its output read to the end.
int Stop(Spawned& s) {
  kill(s.pid(), SIGTERM);
  return s.Finish();
}

class TapTest : public testing::Test {
 protected:
  std::unique_ptr<phonesim::PhoneSim> StartPhone(const std::vector<std::string>& faults) {
    phonesim::PhoneOptions options;
    options.linkDirs = {dir_.file("phone")};
    options.portNumber = 5;
    options.refurbishCount = 2;
    // The job's waits run 50 times faster: the phone must be back sooner.
    options.engine.dloadRestartMs = 50;
    options.engine.resetRestartMs = 50;
    for (const std::string& spec : faults) {
      phonesim::FaultRule rule;
      std::string error;
      EXPECT_TRUE(phonesim::FaultRule::Parse(spec, &rule, &error)) << error;
      options.faults.push_back(rule);
    }
    auto phone = std::make_unique<phonesim::PhoneSim>(options);
    std::string error;
    EXPECT_TRUE(phone->Start(&error)) << error;
    return phone;
  }
  // The tap publishes COM7 in host/ and relays to the phone's com5; its
  // live trace is thrown away unless wanted, so that it never fills the pipe.
  std::unique_ptr<Spawned> StartTap(bool liveTrace) {
    std::string command = kTool + " tap --port 7 --device " + ShellQuote(dir_.file("phone/com5")) +
                          " --dir " + ShellQuote(dir_.file("host")) + " --trace " +
                          ShellQuote(dir_.file("trace.jsonl"));
    command += liveTrace ? " 2>&1" : " 2>&1 >/dev/null";
    auto tap = std::make_unique<Spawned>(command);
    EXPECT_TRUE(tap->ReadUntil("Ctrl-C ends.")) << tap->output();
    return tap;
  }
  RunResult Flash(const std::string& args, int speedUp) {
    return RunCommand("ODM_FLASH_PORT_DIR=" + ShellQuote(dir_.file("host")) + " " + kFaketime +
                      "FAKETIME='+0 x" + std::to_string(speedUp) + "' " + kTool +
                      " flash --port 7 " + args + " 2>&1");
  }
  std::vector<Record> Trace() {
    std::ifstream in(dir_.file("trace.jsonl"));
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(odmtool::tap::ReadTrace(in, &records, &error)) << error;
    return records;
  }
  void SetUp() override { std::filesystem::create_directories(dir_.file("host")); }
  TempDir dir_;
};

// The row of a request in the summary: count, retries, no answer, failed.
std::vector<long> SummaryRow(const std::string& summary, const std::string& request) {
  const size_t at = summary.find("\n" + request + " ");
  std::vector<long> row(4, -1);
  if (at == std::string::npos) return row;
  std::sscanf(summary.c_str() + at + 1 + request.size(), "%ld %ld %ld %ld", &row[0], &row[1],
              &row[2], &row[3]);
  return row;
}

TEST_F(TapTest, ARefurbishJobGoesThroughAndItsTraceNamesTheDiagRequests) {
  auto phone = StartPhone({});
  auto tap = StartTap(false);
  RunResult job = Flash("--mode refurbish", 50);
  EXPECT_EQ(Stop(*tap), 0) << tap->output();
  EXPECT_EQ(job.status, 0) << job.output;

  // On a busy machine the compressed DIAG waits may run out before an
  // answer comes: the library then sends again, which the trace must mark.
  std::vector<std::string> requests;
  std::map<std::string, int> answered;
  unsigned zanSends = 0;
  for (const Record& r : Trace()) {
    if (r.kind == "request") {
      zanSends += r.name == "DIAG_ZAN_CMD_F";
      EXPECT_EQ(r.proto, "DIAG") << r.name;
      EXPECT_EQ(r.fcs, "ok") << r.name;
      EXPECT_EQ(r.retry, !requests.empty() && requests.back() == r.name) << r.name;
      if (!r.retry) requests.push_back(r.name);
    } else if (r.kind == "answer") {
      EXPECT_EQ(r.name, r.answerTo);  // DIAG answers echo the request
      EXPECT_EQ(r.fcs, "ok");
      EXPECT_GE(r.latencyMs, 0.0);
      ++answered[r.answerTo];
    }
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"DIAG_CONTROL_F", "DIAG_ZAN_CMD_F"}));
  EXPECT_GE(answered["DIAG_CONTROL_F"], 1);
  EXPECT_GE(answered["DIAG_ZAN_CMD_F"], 1);
  // The phone counts every increase request that reached it.
  EXPECT_EQ(phone->Snapshot().refurbishCount, 2u + zanSends);

  RunResult summary = RunCommand(kTool + " trace-summary " + ShellQuote(dir_.file("trace.jsonl")));
  EXPECT_EQ(summary.status, 0) << summary.output;
  for (const char* request : {"DIAG_CONTROL_F", "DIAG_ZAN_CMD_F"}) {
    const std::vector<long> row = SummaryRow(summary.output, request);
    EXPECT_GE(row[0], 1) << summary.output;
    EXPECT_EQ(row[1], row[0] - 1) << summary.output;  // every send after the first is a retry
    EXPECT_EQ(row[3], 0) << summary.output;           // no failed answer
  }
  EXPECT_NE(summary.output.find("Event: host opened the port"), std::string::npos)
      << summary.output;
}

TEST_F(TapTest, AFullJobWithFaultsShowsItsRetriesInTheTraceAndTheSummary) {
  phonesim::ImageSetSizes sizes;
  sizes.loader = 3000;
  sizes.qcsbl = 3000;
  sizes.oemsbl = 3000;
  sizes.amss = 20000;
  sizes.language = 2000;
  sizes.flex = 2000;
  sizes.flexFs = 2000;
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(11, sizes), dir_.file("set"), &error))
      << error;
  auto phone = StartPhone({"CMD_WRITE@1=badfcs", "STREAM_WRITE@3=none", "HELLO@1=garbage:12"});
  auto tap = StartTap(false);
  const std::string set = dir_.file("set");
  RunResult job = Flash("--loader-dir " + set + " --image " + set + "/key2.hex --lang " + set +
                            "/language.hex --flex " + set + "/flex.hex --mode keep",
                        50);
  EXPECT_EQ(Stop(*tap), 0) << tap->output();
  ASSERT_EQ(job.status, 0) << job.output;

  const std::vector<Record> trace = Trace();
  bool badAnswerThenRetry = false, unansweredThenRetry = false, noise = false, amss = false;
  for (size_t i = 1; i + 1 < trace.size(); ++i) {
    const Record& r = trace[i];
    if (r.kind == "answer" && r.name == "ACK" && r.fcs == "bad" && r.failure &&
        r.answerTo == "CMD_WRITE") {
      badAnswerThenRetry = trace[i + 1].name == "CMD_WRITE" && trace[i + 1].retry;
    }
    if (r.kind == "request" && r.name == "STREAM_WRITE" && trace[i + 1].kind == "request") {
      unansweredThenRetry = trace[i + 1].name == "STREAM_WRITE" && trace[i + 1].retry;
    }
    noise = noise || (r.kind == "undecoded" && r.dir == "phone>host" && r.bytes >= 12);
    amss = amss || (r.name == "STREAM_WRITE" && r.stage == "AMSS");
  }
  EXPECT_TRUE(badAnswerThenRetry);
  EXPECT_TRUE(unansweredThenRetry);
  EXPECT_TRUE(noise);
  EXPECT_TRUE(amss);

  RunResult summary = RunCommand(kTool + " trace-summary " + ShellQuote(dir_.file("trace.jsonl")));
  EXPECT_EQ(summary.status, 0) << summary.output;
  const std::vector<long> write = SummaryRow(summary.output, "CMD_WRITE");
  EXPECT_GE(write[1], 1) << summary.output;  // retries
  EXPECT_GE(write[3], 1) << summary.output;  // failed: the bad FCS
  const std::vector<long> stream = SummaryRow(summary.output, "STREAM_WRITE");
  EXPECT_GE(stream[1], 1) << summary.output;
  EXPECT_GE(stream[2], 1) << summary.output;  // no answer: the dropped one
  EXPECT_GE(SummaryRow(summary.output, "HELLO")[1], 1) << summary.output;
  EXPECT_NE(summary.output.find("\nAMSS "), std::string::npos) << summary.output;
}

// One DIAG_CONTROL_F exchange through the published port, as a host makes it.
std::vector<uint8_t> Exchange(const std::string& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return {};
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
  const uint8_t request[] = {0x29, 0x01, 0x00, 0x31, 0x40, 0x7E};
  std::vector<uint8_t> answer;
  if (write(fd, request, sizeof(request)) == static_cast<ssize_t>(sizeof(request))) {
    pollfd p = {fd, POLLIN, 0};
    while ((answer.empty() || answer.back() != 0x7E) && poll(&p, 1, 5000) > 0) {
      uint8_t buffer[64];
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) break;
      answer.insert(answer.end(), buffer, buffer + n);
    }
  }
  close(fd);
  return answer;
}

TEST_F(TapTest, FollowsAHostThatReopensAndAPhoneThatGoesAwayAndComesBack) {
  const std::vector<uint8_t> echo =
      phonesim::FrameAnswer({0x29, 0x01, 0x00}, phonesim::AnswerStyle::kDiag);
  auto phone = StartPhone({});
  auto tap = StartTap(true);
  const std::string port = dir_.file("host/com7");
  EXPECT_EQ(Exchange(port), echo);
  EXPECT_EQ(Exchange(port), echo);  // closed and opened again

  ASSERT_TRUE(tap->ReadUntil("-- host closed the port")) << tap->output();
  phone->Stop();
  ASSERT_TRUE(tap->ReadUntil("-- device lost")) << tap->output();
  phone = StartPhone({});
  ASSERT_TRUE(tap->ReadUntil("-- device back")) << tap->output();
  EXPECT_EQ(Exchange(port), echo);
  EXPECT_EQ(Stop(*tap), 0) << tap->output();

  long requests = 0, answers = 0;
  for (const Record& r : Trace()) {
    requests += r.kind == "request" && r.name == "DIAG_CONTROL_F";
    answers += r.kind == "answer" && r.answerTo == "DIAG_CONTROL_F" && r.fcs == "ok";
  }
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(answers, 3);
  EXPECT_EQ(phone->Snapshot().hostOpens, 1u);  // the new phone saw one host
}

// A phone of the test's own: a pty whose master the test holds, its slave
// behind a link the test can take away and put back.
class OwnPhone {
 public:
  explicit OwnPhone(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
    Plug();
  }
  ~OwnPhone() {
    unlink(link_.c_str());
    if (master_ >= 0) close(master_);
  }
  void Plug() { EXPECT_EQ(symlink(slave_.c_str(), link_.c_str()), 0) << slave_; }
  void Unplug() { EXPECT_EQ(unlink(link_.c_str()), 0); }
  // Someone holds the device: the master sees no hang-up.
  bool Held() const {
    pollfd p = {master_, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
  }
  bool HeldWithin(int ms, bool want) const {
    for (int i = 0; i < ms / 5; ++i) {
      if (Held() == want) return true;
      usleep(5000);
    }
    return Held() == want;
  }
  void Say(const std::string& text) const {
    EXPECT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  std::string link_;
  std::string slave_;
  int master_ = -1;
};

// The device is open exactly while a host holds the port: not when the tap
// starts, not when the device comes back, and what the phone said before a
// host opened the port never reaches that host.
TEST_F(TapTest, HoldsTheDeviceOnlyWhileAHostHoldsThePort) {
  OwnPhone phone(dir_.file("phone-device"));
  Spawned tap(kTool + " tap --port 7 --device " + ShellQuote(dir_.file("phone-device")) +
              " --dir " + ShellQuote(dir_.file("host")) + " 2>&1");
  ASSERT_TRUE(tap.ReadUntil("Ctrl-C ends.")) << tap.output();
  EXPECT_FALSE(phone.HeldWithin(300, true)) << "the device was opened with no host";

  phone.Say("early");  // nobody listens
  const int host = open(dir_.file("host/com7").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(host, 0);
  termios tio{};
  tcgetattr(host, &tio);
  cfmakeraw(&tio);
  tcsetattr(host, TCSANOW, &tio);
  ASSERT_TRUE(phone.HeldWithin(5000, true)) << "the host's open did not reach the device";
  phone.Say("late");
  std::string heard;
  for (int i = 0; i < 500 && heard.size() < 4; ++i) {
    char buffer[64];
    const ssize_t n = read(host, buffer, sizeof(buffer));
    if (n > 0) heard.append(buffer, static_cast<size_t>(n));
    usleep(10000);
  }
  EXPECT_EQ(heard, "late");
  close(host);
  EXPECT_TRUE(phone.HeldWithin(5000, false)) << "the device stayed open after the host left";

  phone.Unplug();
  ASSERT_TRUE(tap.ReadUntil("-- device lost")) << tap.output();
  phone.Plug();
  ASSERT_TRUE(tap.ReadUntil("-- device back")) << tap.output();
  EXPECT_FALSE(phone.HeldWithin(300, true)) << "the device was opened again with no host";
  EXPECT_EQ(Stop(tap), 0) << tap.output();
}

// Broken traces: a wrong-typed field or a negative count is refused with the
// field named (never an abort, never a wrapped number), a cut last line is
// left out with a warning, and neither a directory nor an empty file passes
// for a trace of no records.
TEST_F(TapTest, TraceSummaryOnBrokenTraces) {
  const std::string event = R"({"t":0.1,"kind":"event","name":"tap started","gap_ms":0})";
  const std::string undecoded =
      R"({"t":0.2,"dir":"phone>host","kind":"undecoded","name":"UNDECODED","bytes":5})";
  struct Case {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      {"wrong type",
       event + "\n" + R"({"t":0.2,"kind":"request","dir":5,"bytes":3})" + "\n",
       2,
       {"line 2 is not a JSON trace record", "\"dir\" is not a string"}},
      {"negative count",
       event + "\n" + R"({"t":0.2,"kind":"undecoded","bytes":-5})" + "\n",
       2,
       {"\"bytes\" is not a whole number from 0 up"}},
      {"cut last line",
       event + "\n" + undecoded + "\n" + R"({"t":0.3,"ki)",
       0,
       {"warning: ", "line 3 is cut short", "Trace: 2 records", "5 phone>host"}},
      {"empty", "", 2, {"holds no trace records"}},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.file("broken.jsonl"), c.text);
    RunResult run =
        RunCommand(kTool + " trace-summary " + ShellQuote(dir_.file("broken.jsonl")) + " 2>&1");
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
    for (const std::string& part : c.says) {
      EXPECT_NE(run.output.find(part), std::string::npos) << c.name << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("18446744073709551611"), std::string::npos) << run.output;
  }
  RunResult folder =
      RunCommand(kTool + " trace-summary " + ShellQuote(dir_.file("host")) + " 2>&1");
  EXPECT_EQ(folder.status, 2) << folder.output;
  EXPECT_NE(folder.output.find("is a directory, not a trace"), std::string::npos) << folder.output;
}

TEST_F(TapTest, HelpAndRefusals) {
  for (const char* command : {"tap", "trace-summary"}) {
    RunResult help = RunCommand(kTool + " " + command + " --help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.output.find("Example:"), std::string::npos) << help.output;
  }
  RunResult noDir =
      RunCommand("env -u ODM_FLASH_PORT_DIR " + kTool + " tap --port 3 --device /dev/null 2>&1");
  EXPECT_EQ(noDir.status, 2);
  EXPECT_NE(noDir.output.find("--dir"), std::string::npos) << noDir.output;
  auto phone = StartPhone({});
  RunResult taken = RunCommand(kTool + " tap --port 5 --device /dev/null --dir " +
                               ShellQuote(dir_.file("phone")) + " 2>&1");
  EXPECT_EQ(taken.status, 2);
  EXPECT_NE(taken.output.find("is taken"), std::string::npos) << taken.output;
  // A device another program holds, and a file that is no serial line.
  const std::string device = phone->DevicePath();
  Spawned holder("sh -c " +
                 ShellQuote("exec 9<>" + ShellQuote(device) + " && flock 9 && exec sleep 60"));
  while (RunCommand("flock -n " + ShellQuote(device) + " true").status == 0) {
    ASSERT_EQ(waitpid(holder.pid(), nullptr, WNOHANG), 0) << "flock ended";
  }
  WriteFile(dir_.file("plain"), "x");
  const std::pair<std::string, std::string> refused[] = {
      {device, "is held by another program"}, {dir_.file("plain"), "is not a serial line"}};
  for (const auto& c : refused) {
    RunResult run = RunCommand(kTool + " tap --port 8 --device " + ShellQuote(c.first) + " --dir " +
                               ShellQuote(dir_.file("host")) + " 2>&1");
    EXPECT_EQ(run.status, 2) << c.first;
    EXPECT_NE(run.output.find(c.second), std::string::npos) << run.output;
  }
  Stop(holder);
  WriteFile(dir_.file("human.txt"), "18:05:01.123456 +0.000 ms  -- tap started\n");
  RunResult human =
      RunCommand(kTool + " trace-summary " + ShellQuote(dir_.file("human.txt")) + " 2>&1");
  EXPECT_EQ(human.status, 2);
  EXPECT_NE(human.output.find("not a JSON trace record"), std::string::npos) << human.output;
}

}  // namespace
