// The line database against a real PostgreSQL server that the test starts
// itself: two stations writing to it at once, and a server stopped in the
// middle of a station's run whose jobs go on and whose records arrive,
// each once, after the restart and `records sync`.
#include <set>

#include "pg_server.h"
#include "records_tool.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace {

using odmtool::Json;
using records_test::kFast;
using records_test::kPhoneSim;
using records_test::kTool;
using records_test::PgServer;
using records_test::Records;

class LineDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // PgServer::Missing returns a reason when the server cannot be run here; the test is skipped
    // with that reason rather than failed.
    std::string missing = PgServer::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    server_ = std::make_unique<PgServer>();
    ASSERT_TRUE(server_->ok()) << "the PostgreSQL server did not start";
  }
  std::string Station(const std::string& name, const std::string& ports,
                      const std::string& portList) {
    // Each station sees the phone simulator's ports through ODM_FLASH_PORT_DIR, runs its waits
    // faster under kFast, and keeps its own local records file and work directory named after it.
    // The line URL is single-quoted so the shell passes it as one argument.
    return "ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool + " station --ports " + portList +
           " --mode refurbish --json --station " + name + " --line-db '" + server_->Url() +
           "' --records " + dir_.file(name + ".db") + " --work-dir " + dir_.file(name);
  }
  // The source argument that points Records and the `records` subcommands at the shared server
  // instead of a local file.
  std::string Line() const { return "--line-db '" + server_->Url() + "'"; }

  TempDir dir_;
  std::unique_ptr<PgServer> server_;
};

TEST_F(LineDb, TwoStationsWriteAtOnce) {
  Spawned phones(kPhoneSim + " --dir " + dir_.file("ports") + " --port 1 --phones 4");
  // The simulator prints a line for each port it opens; waiting for the fourth means every port
  // exists before either station starts.
  ASSERT_TRUE(phones.ReadUntil("com4 ->")) << phones.output();
  Spawned a(Station("bench-a", dir_.file("ports"), "1,2"));
  // Both stations are spawned before either is waited on, so their jobs write to the server
  // concurrently over disjoint ports.
  Spawned b(Station("bench-b", dir_.file("ports"), "3,4"));
  EXPECT_EQ(a.Finish(), 0) << a.output();
  EXPECT_EQ(b.Finish(), 0) << b.output();
  auto line = Records(Line());
  ASSERT_EQ(line.size(), 4u) << a.output() << b.output();
  std::set<std::string> ids;
  std::multiset<std::string> stations;
  for (const Json& r : line) {
    ids.insert(r["id"].get<std::string>());
    stations.insert(r["station"].get<std::string>());
    EXPECT_EQ(r["result"], "succeeded");
  }
  EXPECT_EQ(ids.size(), 4u);
  // With four records and two of them from bench-a, the other two are bench-b's.
  EXPECT_EQ(stations.count("bench-a"), 2u);
  // The same records as each bench's own file, nothing left waiting.
  for (const Json& r : Records("--records " + dir_.file("bench-a.db"))) {
    EXPECT_EQ(ids.count(r["id"].get<std::string>()), 1u);
  }
  RunResult sync =
      RunCommand(kTool + " records sync --records " + dir_.file("bench-b.db") + " " + Line());
  // Every record reached the server during the run, so a sync of bench-b's local file finds
  // nothing left to send.
  EXPECT_EQ(sync.output, "sent 0 records to the line database; 0 waiting\n");
  RunResult summary = RunCommand(kTool + " records summary " + Line());
  EXPECT_NE(summary.output.find("records summary: 4 jobs, 4 succeeded, 0 failed"),
            std::string::npos)
      << summary.output;
}

TEST_F(LineDb, AServerStoppedMidRunGetsTheRecordsAfterItsRestartOnce) {
  Spawned phones(kPhoneSim + " --dir " + dir_.file("ports") + " --port 1 --phones 2");
  ASSERT_TRUE(phones.ReadUntil("com2 ->")) << phones.output();
  Spawned station(Station("bench-c", dir_.file("ports"), "1,2"));
  // The first status event shows a job is under way, so the server stops while the station is
  // still working.
  ASSERT_TRUE(station.ReadUntil("\"event\":\"status\"")) << station.output();
  ASSERT_TRUE(server_->Stop());
  EXPECT_EQ(station.Finish(), 0) << station.output();
  const std::string local = "--records " + dir_.file("bench-c.db");
  auto kept = Records(local);
  ASSERT_EQ(kept.size(), 2u);
  for (const Json& r : kept) EXPECT_EQ(r["result"], "succeeded");
  // Stderr is merged into the output because the sync's report while the server is down is checked
  // for the two records still waiting.
  RunResult down = RunCommand(kTool + " records sync " + local + " " + Line() + " 2>&1");
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.output.find("2 waiting"), std::string::npos) << down.output;
  ASSERT_TRUE(server_->Start());
  RunResult sync = RunCommand(kTool + " records sync " + local + " " + Line());
  EXPECT_EQ(sync.status, 0) << sync.output;
  EXPECT_EQ(sync.output, "sent 2 records to the line database; 0 waiting\n");
  // A second sync after the restart sends nothing, which shows the records reach the server
  // exactly once.
  RunResult again = RunCommand(kTool + " records sync " + local + " " + Line());
  EXPECT_EQ(again.output, "sent 0 records to the line database; 0 waiting\n");
  auto line = Records(Line());
  ASSERT_EQ(line.size(), 2u);
  for (const Json& r : line) {
    RunResult show =
        RunCommand(kTool + " records show " + r["id"].get<std::string>() + " " + Line());
    // The job's log text must be present in the server's copy of each record, not only the
    // record's fields.
    EXPECT_NE(show.output.find("ODM_Flash entry"), std::string::npos) << "the log went too";
  }
}

}  // namespace
