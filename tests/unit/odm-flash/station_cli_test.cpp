// The built `odm-flash station` against virtual phones, each job a process
// of its own running the shipped library, its fixed waits compressed by
// faketime from outside: the loop over replug cycles with Ctrl-C, a killed
// and a hung job that fail their own ports only, and `demo --phones 4` with
// its timeline looked at in a headless browser.
#include <signal.h>

#include <gtest/gtest.h>

#include <map>

#include "image_gen/image_gen.h"
#include "output/json_lines.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace {

using odmtool::Json;

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
const std::string kPhoneSim = std::string(ODM_BINARY_DIR) + "/tools/phone-sim/phone-sim";
const std::string kPngRows = std::string(ODM_SOURCE_DIR) + "/tests/unit/odm-flash/png_rows.py";
// libfaketime preloaded into the station and, through its environment, into
// every job; no wrapper stands between the test and the station's Ctrl-C.
std::string Fast(int speedUp) {
  return "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " FAKETIME='+0 x" + std::to_string(speedUp) + "' ";
}
const std::string kFast = Fast(20);

// The station's JSON Lines, read as they come.
class StationRun {
 public:
  explicit StationRun(const std::string& command) : station_(command) {}
  // The next event; a discarded Json at the end of the output.
  Json Next() {
    std::string line;
    if (!station_.NextLine(line)) return Json(Json::value_t::discarded);
    Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    return j;
  }
  Spawned& process() { return station_; }

 private:
  Spawned station_;
};

std::string Port(const Json& event) { return event.value("port", std::string()); }

TEST(Station, LoopFlashesTheNextPhonesOverTwoReplugCyclesAndCtrlCLetsThemFinish) {
  TempDir dir;
  const std::string ports = dir.file("ports");
  // Two phones, each taken off once its count is raised and followed by a
  // new one 5 s later, well after its job's last wait (80 s, 2 s here)
  // ended: a phone that came back during its own job would be the same.
  Spawned sim(kPhoneSim + " --dir " + ports +
              " --port 1 --phones 2 --new-phone 5000 --dload-restart-ms 100 --reset-restart-ms "
              "100");
  ASSERT_TRUE(sim.ReadUntil("com2 ->")) << sim.output();
  // A third phone that stays on its port: done once, it is not flashed again.
  Spawned stays(kPhoneSim + " --dir " + ports + " --port 3");
  ASSERT_TRUE(stays.ReadUntil("com3 ->")) << stays.output();
  // Refurbish-only jobs, their waits 40 times as fast: three phones in turn.
  StationRun run("ODM_FLASH_PORT_DIR=" + ports + " " + Fast(40) + kTool +
                 " station --ports 1,2,3 --mode refurbish --loop --json --work-dir " +
                 dir.file("work"));
  std::map<std::string, int> started;
  std::map<std::string, int> waiting;
  for (Json e; started["1"] < 3 || started["2"] < 3;) {
    e = run.Next();
    ASSERT_FALSE(e.is_discarded()) << run.process().output();
    if (e["event"] == "job_start") started[Port(e)] = e["phone"];
    if (e["event"] == "waiting") ++waiting[Port(e)];
  }
  EXPECT_EQ(started["3"], 1);
  EXPECT_EQ(waiting["3"], 1);
  // The third phone is on every port: two replug cycles. The first Ctrl-C
  // lets the jobs finish and starts no new one; the second warns.
  kill(run.process().pid(), SIGINT);
  ASSERT_TRUE(run.process().ReadUntil("no new phone is started")) << run.process().output();
  kill(run.process().pid(), SIGINT);
  ASSERT_TRUE(run.process().ReadUntil("unable to start")) << run.process().output();
  EXPECT_EQ(run.process().Finish(), 0) << run.process().output();
  const std::string& out = run.process().output();
  Json summary = Json::parse(out.substr(out.rfind("{\"event\":\"summary\"")));
  ASSERT_EQ(summary["ports"].size(), 3u);
  for (const Json& port : summary["ports"]) {
    const int phones = port["port"] == "3" ? 1 : 3;
    EXPECT_EQ(port["phones"], phones) << port;
    EXPECT_EQ(port["passed"], phones) << port;
    EXPECT_EQ(port["last_message"], "Refurbish was completed successfully !!!");
    // Each port's own library copy logged its own jobs.
    std::string log = ReadFile(port["log"]);
    size_t jobs = 0;
    for (size_t at = 0; (at = log.find("ODM_Flash return...", at)) != std::string::npos; ++at)
      ++jobs;
    EXPECT_EQ(jobs, static_cast<size_t>(phones)) << port["log"];
  }
  EXPECT_EQ(summary["interrupted"], false);
}

TEST(Station, AKilledAndAHungJobFailTheirOwnPortsOnly) {
  TempDir dir;
  std::vector<std::unique_ptr<phonesim::PhoneSim>> phones;
  for (int port = 1; port <= 3; ++port) {
    phonesim::PhoneOptions options;
    options.linkDirs = {dir.file("ports")};
    options.portNumber = port;
    phones.push_back(std::make_unique<phonesim::PhoneSim>(options));
    std::string error;
    ASSERT_TRUE(phones.back()->Start(&error)) << error;
  }
  StationRun run("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + kFast + kTool +
                 " station --ports 1,2,3 --mode refurbish --json --stall-timeout 60 --work-dir " +
                 dir.file("work"));
  std::map<std::string, pid_t> pids;
  for (Json e;;) {
    e = run.Next();
    ASSERT_FALSE(e.is_discarded()) << run.process().output();
    if (e["event"] == "job_start") pids[Port(e)] = e["pid"];
    // Mid-job, after the start wait: port 2's job is killed, port 3's
    // stops answering.
    if (e["event"] == "status" && Port(e) == "2" && e["stage"] == 10) break;
  }
  ASSERT_EQ(pids.size(), 3u);
  kill(pids["3"], SIGSTOP);
  kill(pids["2"], SIGKILL);
  EXPECT_EQ(run.process().Finish(), 1) << run.process().output();
  const std::string& out = run.process().output();
  Json summary = Json::parse(out.substr(out.rfind("{\"event\":\"summary\"")));
  ASSERT_EQ(summary["ports"].size(), 3u);
  const Json& good = summary["ports"][0];
  const Json& killed = summary["ports"][1];
  const Json& hung = summary["ports"][2];
  EXPECT_EQ(good["passed"], 1) << good;
  EXPECT_EQ(killed["port"], "2");
  EXPECT_EQ(killed["failed"], 1) << killed;
  EXPECT_NE(killed["last_message"].get<std::string>().find("ended by signal 9"), std::string::npos)
      << killed;
  EXPECT_EQ(hung["port"], "3");
  EXPECT_EQ(hung["failed"], 1) << hung;
  EXPECT_NE(hung["last_message"].get<std::string>().find("hung: no word from the job for 60 s"),
            std::string::npos)
      << hung;
  for (auto& phone : phones) phone->Stop();
  EXPECT_EQ(phones[0]->Snapshot().refurbishCount, 1u) << "port 1's job did not run to its end";
}

TEST(Station, ADamagedSetIsRefusedOnceBeforeAnyJob) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(phonesim::MakeImageSet(4, {}), dir.file("set"), &error));
  std::string text = ReadFile(dir.file("set/language.hex"));
  size_t record = text.find(":10");
  text[record + 9] = text[record + 9] == 'A' ? 'B' : 'A';
  WriteFile(dir.file("set/language.hex"), text);
  RunResult run = RunCommand(kTool + " station --ports 1,2 --json --loader-dir " + dir.file("set") +
                             " --image " + dir.file("set/key2.hex") + " --lang " +
                             dir.file("set/language.hex") + " --work-dir " + dir.file("work"));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.output.find("job_start"), std::string::npos) << run.output;
  size_t damaged = run.output.find("\"severity\":\"damaged\"");
  EXPECT_NE(damaged, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\"severity\":\"damaged\"", damaged + 1), std::string::npos)
      << "the set was checked more than once:\n"
      << run.output;
  Json summary = Json::parse(run.output.substr(run.output.rfind("{\"event\":\"summary\"")));
  EXPECT_EQ(summary["refused"], "image_set");
  EXPECT_EQ(summary["exit_code"], 2);
}

TEST(Station, DemoFlashesFourPhonesAtOnceAndItsTimelineShowsFourRows) {
  TempDir dir;
  RunResult run = RunCommand(kTool + " demo --phones 4 --work-dir " + dir.file("demo") + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  for (int port = 1; port <= 4; ++port) {
    EXPECT_NE(run.output.find("  COM" + std::to_string(port) +
                              ": ok: 11 of 11 images match, 3907 blocks erased, count 3 -> 4"),
              std::string::npos)
        << run.output;
  }
  EXPECT_NE(run.output.find("Port  Phones  Passed  Failed"), std::string::npos) << run.output;
  const std::string svg = dir.file("demo/station-timeline.svg");
  EXPECT_NE(run.output.find("Timeline: " + svg), std::string::npos) << run.output;
  RunResult lint = RunCommand("xmllint --noout " + svg + " 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;
  // What a browser draws: a bar for every port down the middle of the plot.
  RunResult shot = RunCommand(
      "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir=" +
      dir.file("browser") + " --window-size=1000,400 --screenshot=" + dir.file("shot.png") +
      " file://" + svg + " 2>&1");
  ASSERT_EQ(shot.status, 0) << shot.output;
  RunResult rows = RunCommand("python3 " + kPngRows + " " + dir.file("shot.png") + " 540");
  EXPECT_EQ(rows.output, "4 1000 400\n") << rows.output;
}

}  // namespace
