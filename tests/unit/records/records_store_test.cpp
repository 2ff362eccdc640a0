// The job records without a phone: SHA-256 against known digests, the
// SQLite store in a temporary folder (round trip of exact bytes, filters,
// ids, the schema's upgrade, the sweep for dead jobs), the summary's sums
// and percentiles, the safe and CSV forms, the recorder's file hashes, and
// the command line of `records` and of the station's jobs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "command_line/cli.h"
#include "command_line/exit_codes.h"
#include "flash/flash_command.h"
#include "flash/recorder.h"
#include "records/format.h"
#include "records/sha256.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "records/summary.h"
#include "support/temp_dir.h"

namespace odmtool {
namespace {

TEST(RecordSha256, MatchesKnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The size is printed on failure because the million-byte input would be unreadable in the
  // message.
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.first), c.second) << c.first.size();
}

// Builds a record whose fields other than id, start time and result are fixed, so each test
// changes only what it checks.
Record Sample(const std::string& id, const std::string& started, const std::string& result) {
  Record r;
  r.id = id;
  r.station = "bench-1";
  r.port = "3";
  r.startedAt = started;
  r.mode = "increase";
  r.result = result;
  r.host = "host-a";
  return r;
}

TEST(RecordStore, KeepsEveryByteAndFindsByFilterAndIdPrefix) {
  TempDir dir;
  std::string error;
  // The nested folder does not exist yet; opening the store has to create it.
  auto store = OpenLocalStore(dir.file("deep/er/records.db"), &error);
  ASSERT_TRUE(store) << error;
  Record r = Sample("aaaa1111-0000", "2026-12-10T08:00:00.000Z", result::kRunning);
  // The explicit length keeps the embedded NUL and the bytes after it, which a C-string
  // constructor would cut off.
  r.label = std::string("IMEI \xff\xfe\x00 1", 10);
  ASSERT_TRUE(store->Begin(r, &error)) << error;
  r.result = result::kFailed;
  r.message = "[port \x80 failed]";
  // The second file has size -1 and an empty hash, the form of a file that could not be read; the
  // round trip must keep that -1.
  r.files = {{"image", "/sw/\xe9t\xe9.hex", 12, "ab"}, {"lang", "/sw/l.hex", -1, ""}};
  r.stages = {{"Starting", 5.0}, {"Writing AMSS", 30.25}};
  r.log = std::string("line 1\r\n\x1b[2J\xff", 12);
  r.durationMs = 35250;
  // The record is first stored as running by Begin, then Complete overwrites it with the failed
  // result, message, files, stages, log and duration.
  ASSERT_TRUE(store->Complete(r, &error)) << error;
  Record later = Sample("aaaa2222-0000", "2026-12-11T09:00:00.000Z", result::kSucceeded);
  later.station = "bench-2";
  ASSERT_TRUE(store->Begin(later, &error) && store->Complete(later, &error)) << error;

  Record back;
  // "aaaa" is a prefix of both ids, so the lookup is refused as ambiguous instead of returning
  // either one.
  EXPECT_FALSE(store->Find("aaaa", &back, &error));
  EXPECT_NE(error.find("several"), std::string::npos);
  ASSERT_TRUE(store->Find("aaaa1", &back, &error)) << error;
  EXPECT_EQ(back.label, r.label);
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.log, r.log);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].path, r.files[0].path);
  EXPECT_EQ(back.files[1].size, -1);
  EXPECT_EQ(back.stages, r.stages);
  // Shown safely: no raw escape byte reaches a terminal.
  std::string shown = ShowText(back);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("IMEI \\xff\\xfe\\x00 1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/sw/\\xe9t\\xe9.hex"), std::string::npos) << shown;
  Json j = RecordJson(back, true);
  // The JSON form carries the label as base64, so its exact bytes survive even though they are not
  // valid UTF-8.
  EXPECT_EQ(j["label_base64"], Base64(r.label));

  struct Case {
    RecordFilter filter;
    std::vector<std::string> ids;  // newest first
  };
  // Filter fields are since, until, station, port, result and label in that order. Until
  // "2026-12-10" still matches the 08:00 job of that day, so the bound covers the whole day. Both
  // samples have port "3", so the port-and-result case is decided by "failed". The label case
  // matches the bytes including the NUL.
  const Case cases[] = {
      {{}, {"aaaa2222-0000", "aaaa1111-0000"}},
      {{"2026-12-11", "", "", "", "", ""}, {"aaaa2222-0000"}},
      {{"", "2026-12-10", "", "", "", ""}, {"aaaa1111-0000"}},
      {{"", "", "bench-2", "", "", ""}, {"aaaa2222-0000"}},
      {{"", "", "", "3", "failed", ""}, {"aaaa1111-0000"}},
      {{"", "", "", "", "", r.label}, {"aaaa1111-0000"}},
      {{"", "", "", "4", "", ""}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    ASSERT_TRUE(store->List(
        c.filter, [&ids](const Record& x) { ids.push_back(x.id); }, &error));
    EXPECT_EQ(ids, c.ids) << c.filter.since << "|" << c.filter.until << "|" << c.filter.station;
  }
}

TEST(RecordStore, UpgradesAnOldSchemaAndRefusesANewerOne) {
  TempDir dir;
  const std::string path = dir.file("records.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string error;
  // Builds a file by hand at schema version 1 so that opening it through OpenLocalStore has to run
  // the later steps.
  ASSERT_TRUE(SqlExec(db, std::string(SchemaStep(1)) + "PRAGMA user_version = 1;", &error));
  ASSERT_TRUE(SqlExec(db,
                      "INSERT INTO records (id, station, port, phone, started_at, mode, result) "
                      "VALUES ('old', 'b', '1', 1, '2026-01-01T00:00:00.000Z', 'keep', 'failed')",
                      &error));
  sqlite3_close(db);
  auto store = OpenLocalStore(path, &error);
  ASSERT_TRUE(store) << error;
  Record old;
  EXPECT_TRUE(store->Find("old", &old, &error)) << error;
  // The row written under the old schema was never sent to a line database, so after the upgrade
  // it counts as waiting.
  EXPECT_EQ(store->WaitingCount(), 1);
  store.reset();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  {
    // Finalised before the close below, which would fail (and leak the
    // connection) with statements still open.
    SqlStmt version(db, "PRAGMA user_version");
    ASSERT_EQ(version.Step(), SQLITE_ROW);
    EXPECT_EQ(version.I64(0), SchemaVersion());
    // The records_summary entry is an index added by a later schema step; finding it shows the
    // upgrade ran past step 1.
    SqlStmt index(db, "SELECT count(*) FROM sqlite_master WHERE name = 'records_summary'");
    ASSERT_EQ(index.Step(), SQLITE_ROW);
    EXPECT_EQ(index.I64(0), 1);
  }
  ASSERT_TRUE(SqlExec(db, "PRAGMA user_version = 99", &error));
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  // With user_version above SchemaVersion, the store refuses to open instead of reading a layout
  // it does not know.
  EXPECT_FALSE(OpenLocalStore(path, &error));
  EXPECT_NE(error.find("newer than this odm-flash"), std::string::npos) << error;
}

TEST(RecordStore, MarksOnlyThisHostsDeadJobsInterrupted) {
  TempDir dir;
  std::string error;
  auto store = OpenLocalStore(dir.file("records.db"), &error);
  ASSERT_TRUE(store) << error;
  const std::tuple<const char*, const char*, int64_t, const char*> rows[] = {
      {"dead", "host-a", 11, result::kInterrupted},
      {"alive", "host-a", 12, result::kRunning},
      {"elsewhere", "host-b", 11, result::kRunning},
  };
  for (const auto& row : rows) {
    Record r = Sample(std::get<0>(row), "2026-12-10T08:00:00.000Z", result::kRunning);
    r.host = std::get<1>(row);
    r.pid = std::get<2>(row);
    ASSERT_TRUE(store->Begin(r, &error)) << error;
  }
  // The predicate reports only pid 12 as alive. On host-a, pid 11 is taken as dead and marked
  // interrupted, so the count is 1. The host-b row keeps running even though its pid is also 11,
  // because other hosts' pids cannot be checked from here.
  EXPECT_EQ(store->MarkInterrupted("host-a", [](int64_t pid) { return pid == 12; }), 1);
  for (const auto& row : rows) {
    Record r;
    ASSERT_TRUE(store->Find(std::get<0>(row), &r, &error)) << error;
    EXPECT_EQ(r.result, std::get<3>(row)) << r.id;
  }
  // A hung job's record closed by its station after the sweep took it.
  ASSERT_TRUE(store->CloseAbandoned("dead", result::kHung, "hung: no word", &error));
  Record r;
  ASSERT_TRUE(store->Find("dead", &r, &error));
  EXPECT_EQ(r.result, result::kHung);
}

TEST(RecordSummary, YieldFailuresAndPercentiles) {
  Summary s;
  for (int i = 1; i <= 20; ++i) {
    // Twenty succeeded jobs alternate between ports 1 and 2 and take 1 to 20 s.
    s.Add({"b1", i % 2 ? "1" : "2", "2026-12-10", result::kSucceeded, "", i * 1000});
  }
  s.Add({"b1", "2", "2026-12-11", result::kFailed, "[port {port} is not valid]", 500});
  s.Add({"b1", "2", "2026-12-11", result::kHung, "", -1});
  s.Add({"b1", "1", "2026-12-11", result::kFailed, "[port {port} is not valid]", 700});
  // The running job is counted by running() but not in jobs. Hung and running jobs have duration
  // -1 and are left out of the percentiles. That gives 23 jobs, 3 of them failed, and 22 timed
  // jobs.
  s.Add({"b1", "1", "2026-12-11", result::kRunning, "", -1});
  EXPECT_EQ(s.total().jobs, 23);
  EXPECT_EQ(s.total().succeeded, 20);
  EXPECT_EQ(s.running(), 1);
  auto failures = s.Failures();
  ASSERT_EQ(failures.size(), 2u);
  // The two failed jobs share one message, so that message is the first entry, with count 2.
  EXPECT_EQ(failures[0], std::make_pair(std::string("[port {port} is not valid]"), int64_t{2}));
  // 22 timed jobs: 0.5, 0.7, 1 … 20 s; nearest rank 11 and 21.
  EXPECT_DOUBLE_EQ(s.Percentile(0.5), 9.0);
  EXPECT_DOUBLE_EQ(s.Percentile(0.95), 19.0);
  // The yield is 20 of 23 jobs, about 86.96 %, which rounds to 87.0.
  EXPECT_EQ(s.Line(),
            "records summary: 23 jobs, 20 succeeded, 3 failed, yield 87.0 %; median 9.0 s, "
            "95th percentile 19.0 s; 1 running");
  // On 2026-12-11 four jobs were added, but the running one is not counted, which leaves 3 jobs,
  // all of them failures.
  EXPECT_NE(s.Text().find("2026-12-11  3 jobs, 0 succeeded, 3 failed"), std::string::npos);
  EXPECT_NE(s.Csv().find("\r\nfailure,,,,[port {port} is not valid],2,,,,,\r\n"),
            std::string::npos);
}

TEST(RecordFormat, SafeTextAndCsvFields) {
  const std::pair<std::string, std::string> safe[] = {
      {"plain ÄÖ ✓", "plain ÄÖ ✓"},     {"\xff\xfe", "\\xff\\xfe"},
      {"a\x1b[31mb", "a\\x1b[31mb"},    {"\xe2\x82", "\\xe2\\x82"},  // a cut-off sequence
      {"tab\tnl\n", "tab\\x09nl\\x0a"},
  };
  // Valid multi-byte UTF-8 passes through unchanged. Bytes that are invalid or truncated, and
  // control bytes such as ESC, tab and newline, become \xNN escapes.
  for (const auto& c : safe) EXPECT_EQ(SafeText(c.first), c.second) << c.first;
  const std::pair<std::string, std::string> csv[] = {
      {"simple", "simple"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"\xff", "\\xff"},
  };
  // A field with a comma, quote or line break is quoted, with inner quotes doubled. Bytes that are
  // not valid UTF-8 are escaped the same way as in SafeText.
  for (const auto& c : csv) EXPECT_EQ(CsvField(c.first), c.second) << c.first;
}

TEST(JobRecorder, HashesTheSetsFilesAndRecordsARefusal) {
  TempDir dir;
  WriteFile(dir.file("PELLAN.vdh"), "loader one");
  WriteFile(dir.file("PELLAN_key2.vdh"), "loader two");
  WriteFile(dir.file("a.hex"), ":00000001FF\n");
  SetArgs set;
  set.loaderDir = dir.path().string();
  set.image = dir.file("a.hex");
  set.flex = dir.file("missing.hex");
  RecordOptions options;
  options.path = dir.file("records.db");
  options.label = "WO-7";
  std::vector<std::string> warnings;
  {
    JobRecorder recorder(options, set, "5", true,
                         [&warnings](const std::string& w) { warnings.push_back(w); });
    recorder.Refused("the port is missing");
  }
  EXPECT_TRUE(warnings.empty());
  std::string error;
  auto store = OpenLocalStore(options.path, &error);
  ASSERT_TRUE(store) << error;
  std::vector<Record> all;
  ASSERT_TRUE(store->List(
      {}, [&all](const Record& r) { all.push_back(r); }, &error));
  ASSERT_EQ(all.size(), 1u);
  Record r;
  ASSERT_TRUE(store->Find(all[0].id, &r, &error));
  EXPECT_EQ(r.result, result::kRefused);
  EXPECT_EQ(r.message, "the port is missing");
  EXPECT_TRUE(r.force);
  EXPECT_EQ(r.label, "WO-7");
  EXPECT_EQ(r.port, "5");
  // The four files are the two loaders in the loader folder, the image, and the flex file that
  // does not exist.
  ASSERT_EQ(r.files.size(), 4u);
  EXPECT_EQ(r.files[0].role, "loader");
  // "loader one" is 10 bytes, so the first loader's size is its content length.
  EXPECT_EQ(r.files[0].size, 10);
  EXPECT_EQ(r.files[0].sha256, Sha256Hex("loader one"));
  EXPECT_EQ(r.files[2].sha256, Sha256Hex(":00000001FF\n"));
  // The missing flex file is still recorded, with size -1, rather than dropped.
  EXPECT_EQ(r.files[3].size, -1);
  // 24 characters is the length of a UTC time with milliseconds such as
  // "2026-12-10T08:00:00.000Z".
  EXPECT_EQ(r.startedAt.size(), 24u);
  EXPECT_EQ(r.startedAt.back(), 'Z');
}

}  // namespace
}  // namespace odmtool

namespace odmtool {
namespace {

TEST(RecordsCommandLine, EverySubcommandAnswersHelpAndTheStationsOwnOptionsStayHidden) {
  for (const char* sub : {"list", "show", "summary", "sync"}) {
    auto help = ParseCommandLine({"records", sub, "--help"});
    EXPECT_EQ(help->exitCode, kExitSuccess) << sub;
    EXPECT_NE(help->out.find(std::string("odm-flash records ") + sub), std::string::npos)
        << help->out;
    EXPECT_NE(help->out.find("Example:"), std::string::npos) << sub;
  }
  auto bad = ParseCommandLine({"records", "list", "--result", "fine"});
  // A --result value that is not a known result name is refused at parsing time.
  EXPECT_EQ(bad->exitCode, kExitRefused);
  // --phone and --record-id are options the station passes to its jobs; the job must still accept
  // them even though they are hidden from help.
  auto job = ParseCommandLine({"flash", "--port", "3", "--mode", "refurbish", "--phone", "4",
                               "--record-id", "x-1", "--label", "WO", "--no-records"});
  ASSERT_NE(Chosen<FlashCommand>(*job), nullptr) << job->err;
  const RecordOptions& o = Chosen<FlashCommand>(*job)->args().records;
  EXPECT_EQ(o.phone, 4);
  EXPECT_EQ(o.id, "x-1");
  EXPECT_TRUE(o.off);
  std::string flashHelp = ParseCommandLine({"flash", "--help"})->out;
  // The station-only --record-id stays out of the flash help, while the user-facing --label is
  // listed.
  EXPECT_EQ(flashHelp.find("--record-id"), std::string::npos);
  EXPECT_NE(flashHelp.find("--label"), std::string::npos);
}

}  // namespace
}  // namespace odmtool
