// The built odm-flash writing records as it runs jobs against phone-sim (the
// jobs' waits compressed by faketime): a station with one failing phone and
// what list, show, summary and their exports make of it; a killed station
// whose jobs are found interrupted; non-UTF-8 paths and labels; and a full
// disk and a read-only records file that cost a warning, not the job.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "records_tool.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace {

using odmtool::Json;
using records_test::kFast;
using records_test::kPhoneSim;
using records_test::kTool;
using records_test::Records;

// Two simulated phones share one ports folder, and the one on port 2 is given a fault on
// DIAG_CONTROL_F. ReadUntil waits until each simulator has announced its port before the station
// starts. With one job failed, the station exits with status 1.
TEST(RecordsTool, AStationWithOneFailingPhoneLeavesARecordPerJob) {
  TempDir dir;
  const std::string ports = dir.file("ports");
  Spawned good(kPhoneSim + " --dir " + ports + " --port 1");
  Spawned bad(kPhoneSim + " --dir " + ports + " --port 2 --fault DIAG_CONTROL_F@1=reject");
  ASSERT_TRUE(good.ReadUntil("com1 ->") && bad.ReadUntil("com2 ->"));
  const std::string db = "--records " + dir.file("records.db");
  RunResult station = RunCommand("ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool +
                                 " station --ports 1,2 --mode refurbish --station bench-9 "
                                 "--label WO-1 --work-dir " +
                                 dir.file("work") + " " + db + " 2>&1");
  EXPECT_EQ(station.status, 1) << station.output;
  std::map<std::string, Json> byPort;
  // Records are keyed by port, so the checks below do not depend on the order in which the records
  // file returns them.
  for (const Json& r : Records(db)) byPort[r["port"]] = r;
  ASSERT_EQ(byPort.size(), 2u);
  EXPECT_EQ(byPort["1"]["result"], "succeeded");
  EXPECT_EQ(byPort["2"]["result"], "failed");
  for (auto& [port, r] : byPort) {
    EXPECT_EQ(r["station"], "bench-9");
    EXPECT_EQ(r["label"], "WO-1");
    EXPECT_EQ(r["phone"], 1);
    EXPECT_EQ(r["mode"], "refurbish");
    EXPECT_TRUE(r["stages"].contains("Starting")) << r;
    EXPECT_NE(r["library_version"].get<std::string>().find("HX519_DLib"), std::string::npos);
  }
  const std::string failed = byPort["2"]["id"];
  EXPECT_NE(byPort["2"]["troubleshooting"].get<std::string>().find("DIAG_CONTROL_F"),
            std::string::npos);
  // show is given only the first 8 characters of the failed job's id and must still find that
  // record.
  RunResult show = RunCommand(kTool + " records show " + failed.substr(0, 8) + " " + db);
  EXPECT_EQ(show.status, 0) << show.output;
  EXPECT_NE(show.output.find("result:          failed"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("ODM_Flash entry"), std::string::npos) << "the job's log";
  RunResult summary = RunCommand(kTool + " records summary " + db);
  // Yield is succeeded jobs over all jobs: 1 of 2 gives 50.0 %.
  EXPECT_NE(summary.output.find("records summary: 2 jobs, 1 succeeded, 1 failed, yield 50.0 %"),
            std::string::npos)
      << summary.output;
  EXPECT_NE(summary.output.find("  1  [41_an error occurred during the DIAG_CONTROL_F"),
            std::string::npos)
      << summary.output;
  RunResult csv = RunCommand(kTool + " records list --csv --result failed " + db);
  // The CSV export opens with a header starting id, and ends rows with CRLF. So the failed job's
  // row follows a line break: id, station bench-9, port 2, phone 1.
  EXPECT_EQ(csv.output.substr(0, 3), "id,");
  EXPECT_NE(csv.output.find("\r\n" + failed + ",bench-9,2,1,"), std::string::npos) << csv.output;
}

// The job's end takes the port's last message, so its warning is said when
// it comes, or the operator never hears that records wait.
TEST(RecordsTool, AStationSaysWhenItsJobsCannotReachTheLineDatabase) {
  TempDir dir;
  const std::string ports = dir.file("ports");
  Spawned sim(kPhoneSim + " --dir " + ports + " --port 1");
  ASSERT_TRUE(sim.ReadUntil("com1 ->"));
  // Nothing listens on port 1: the connection is refused at once.
  const std::string options = " --ports 1 --mode refurbish --records " + dir.file("records.db") +
                              " --line-db 'postgresql://127.0.0.1:1/line?connect_timeout=5'";
  // Both runs look for this text: the JSON run in its job_warning event, the plain run in the
  // combined output.
  const std::string waiting = "the line database cannot be reached";
  RunResult json = RunCommand("ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool + " station" +
                              options + " --json --work-dir " + dir.file("json"));
  EXPECT_EQ(json.status, 0) << json.output;
  std::istringstream lines(json.output);
  int warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    // The line is parsed without exceptions, so a line that is not JSON comes back as a discarded
    // value and is skipped by the is_object check.
    Json e = Json::parse(line, nullptr, false);
    if (!e.is_object() || e["event"] != "job_warning") continue;
    ++warnings;
    EXPECT_EQ(e["port"], "1");
    EXPECT_EQ(e["phone"], 1);
    EXPECT_NE(e["text"].get<std::string>().find(waiting), std::string::npos) << line;
    EXPECT_NE(e["text"].get<std::string>().find("1 record(s) wait"), std::string::npos) << line;
  }
  // The single job must give its warning exactly once, not once per retry or again at its end.
  EXPECT_EQ(warnings, 1) << json.output;
  RunResult plain = RunCommand("ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool + " station" +
                               options + " --work-dir " + dir.file("plain") + " 2>&1");
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_NE(plain.output.find(": phone 1: warning: " + waiting), std::string::npos) << plain.output;
  // The plain run uses the same records file, so the record left waiting by the JSON run is still
  // there, and 2 records wait, not 1.
  EXPECT_NE(plain.output.find("2 record(s) wait"), std::string::npos) << plain.output;
}

TEST(RecordsTool, AKilledStationsJobsAreFoundInterrupted) {
  TempDir dir;
  const std::string ports = dir.file("ports");
  Spawned sim(kPhoneSim + " --dir " + ports + " --port 1");
  ASSERT_TRUE(sim.ReadUntil("com1 ->"));
  const std::string db = "--records " + dir.file("records.db");
  Spawned station("ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool +
                  " station --ports 1 --mode refurbish --json --work-dir " + dir.file("work") +
                  " " + db);
  // The status event comes once the job runs. Its JSON carries the job's process id, read as the
  // digits after the 6 characters of "pid":.
  ASSERT_TRUE(station.ReadUntil("\"event\":\"status\"")) << station.output();
  const std::string& out = station.output();
  size_t at = out.find("\"pid\":");
  ASSERT_NE(at, std::string::npos) << out;
  pid_t job = static_cast<pid_t>(std::stol(out.substr(at + 6)));
  // The power goes: the station and its job die at once.
  kill(station.pid(), SIGKILL);
  kill(job, SIGKILL);
  // Finish reaps the station. The job is then polled every 10 ms with signal 0 until it is gone,
  // so the records are read only after it can no longer write them.
  station.Finish();
  while (kill(job, 0) == 0) usleep(10000);
  auto records = Records(db);
  ASSERT_EQ(records.size(), 1u);
  // The record the killed job had begun must come back as interrupted, with a message saying it
  // was never completed.
  EXPECT_EQ(records[0]["result"], "interrupted") << records[0];
  EXPECT_NE(records[0]["message"].get<std::string>().find("before its record was completed"),
            std::string::npos);
}

TEST(RecordsTool, NonUtf8PathsAndLabelsAreKeptExactlyAndShownSafely) {
  TempDir dir;
  // The bytes 0xFF and 0xFE never occur in UTF-8, and 0xE9 0x80 is a multi-byte sequence cut
  // short. So the folder, the label and the records folder are all invalid UTF-8, and ShellQuote
  // passes them through the shell unchanged.
  const std::string odd = dir.file("sw-\xff\xfe");
  ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
  const std::string label = "IMEI-\xe9\x80";
  const std::string db = "--records " + ShellQuote(dir.file("rec-\xfe/records.db"));
  // No phone on the port: the job is refused, and refused jobs are recorded.
  RunResult flash =
      RunCommand("ODM_FLASH_PORT_DIR=" + dir.file("ports") + " " + kTool +
                 " flash --port 1 --loader-dir " + ShellQuote(odd) + " --image " +
                 ShellQuote(odd + "/a.hex") + " --label " + ShellQuote(label) + " " + db + " 2>&1");
  EXPECT_EQ(flash.status, 2) << flash.output;
  auto records = Records(db);
  ASSERT_EQ(records.size(), 1u);
  const Json& r = records[0];
  EXPECT_EQ(r["result"], "refused");
  // label_base64 encodes the raw label bytes, so this comparison shows they were stored exactly,
  // not replaced or dropped.
  EXPECT_EQ(r["label_base64"], odmtool::Base64(label));
  RunResult whole =
      RunCommand(kTool + " records show --json " + r["id"].get<std::string>() + " " + db);
  Json shown = Json::parse(whole.output, nullptr, false);
  // The JSON view lists three files for the job. The third is the image, whose path is kept as
  // base64 of its raw bytes and whose size is null because a.hex was never created.
  ASSERT_EQ(shown["files"].size(), 3u) << whole.output;
  EXPECT_EQ(shown["files"][2]["path_base64"], odmtool::Base64(odd + "/a.hex"));
  EXPECT_EQ(shown["files"][2]["size"], nullptr);
  RunResult show = RunCommand(kTool + " records show " + r["id"].get<std::string>() + " " + db);
  // The plain view shows invalid bytes as backslash-x escapes instead, and no raw 0xFF byte may
  // reach its output.
  EXPECT_NE(show.output.find("IMEI-\\xe9\\x80"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("sw-\\xff\\xfe/a.hex"), std::string::npos) << show.output;
  EXPECT_EQ(show.output.find('\xff'), std::string::npos);
  // Filtering by the raw label bytes must still match the stored label and show it escaped.
  RunResult byLabel = RunCommand(kTool + " records list --label " + ShellQuote(label) + " " + db);
  EXPECT_NE(byLabel.output.find("IMEI-\\xe9\\x80"), std::string::npos) << byLabel.output;
}

// A small file system of its own, for a disk that fills or turns read-only.
class OwnMount {
 public:
  // The mkdir result is ignored, so an existing folder is reused. Mounting tmpfs needs privilege,
  // and a failure is only recorded in mounted_ for the test to skip on.
  explicit OwnMount(const std::string& dir, const char* size) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
  }
  ~OwnMount() {
    // MNT_DETACH unmounts lazily, so cleanup does not fail while something still holds a file in
    // the mount.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool ReadOnly() {
    // This remounts the same tmpfs read-only in place, keeping the files already made in it.
    return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(RecordsTool, AFullDiskOrAReadOnlyFileWarnsAndTheJobGoesOn) {
  TempDir dir;
  const std::string ports = dir.file("ports");
  Spawned sim(kPhoneSim + " --dir " + ports + " --port 1 --phones 2");
  // Port 2 serves the read-only run below, so the test waits until com2 is announced.
  ASSERT_TRUE(sim.ReadUntil("com2 ->"));
  OwnMount full(dir.file("full"), "size=256k");
  OwnMount ro(dir.file("ro"), "size=1m");
  if (!full.mounted() || !ro.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  auto job = [&](int port, const std::string& records) {
    return RunCommand("ODM_FLASH_PORT_DIR=" + ports + " " + kFast + kTool + " flash --port " +
                      std::to_string(port) + " --mode refurbish --records " + records + " 2>&1");
  };
  // A records file made while there was room, then the disk filled.
  RunResult first = RunCommand(kTool + " records list --records " + dir.file("full/r.db"));
  // Listing a records file that does not exist yet creates it while the mount still has room.
  ASSERT_EQ(first.status, 0) << first.output;
  // dd has no count, so it writes zeros until the 256k mount is full. Its own failure at that
  // point is expected and not checked.
  RunCommand("dd if=/dev/zero of=" + dir.file("full/filler") + " bs=4k 2>/dev/null");
  // The job must still exit 0 with its completion text. The only cost is a warning that names the
  // records file.
  RunResult onFull = job(1, dir.file("full/r.db"));
  EXPECT_EQ(onFull.status, 0) << onFull.output;
  EXPECT_NE(onFull.output.find("Refurbish was completed successfully"), std::string::npos);
  EXPECT_NE(onFull.output.find("warning: "), std::string::npos) << onFull.output;
  EXPECT_NE(onFull.output.find("full/r.db"), std::string::npos) << onFull.output;
  // The read-only case makes its file first and then remounts, so the file exists but cannot be
  // written. The job on port 2 must then warn that no record is kept, and still complete.
  ASSERT_EQ(RunCommand(kTool + " records list --records " + dir.file("ro/r.db")).status, 0);
  ASSERT_TRUE(ro.ReadOnly());
  RunResult onRo = job(2, dir.file("ro/r.db"));
  EXPECT_EQ(onRo.status, 0) << onRo.output;
  EXPECT_NE(onRo.output.find("Refurbish was completed successfully"), std::string::npos);
  EXPECT_NE(onRo.output.find("warning: no record of this job is kept: " + dir.file("ro/r.db")),
            std::string::npos)
      << onRo.output;
}

}  // namespace
