// The job records' costs: what a record adds to a job with SQLite (goal:
// under 5 ms), the insert rate of eight concurrent writers into a real
// PostgreSQL server (started here; skipped where none is installed), and
// `records summary` over 1,000,000 synthetic records (goal: under 1 s).
//
//   records_bench [--json] [--jobs N] [--summary-records N] [--pg-records N]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "bench_output.h"
#include "flash/flash_command.h"
#include "flash/recorder.h"
#include "records/sha256.h"
#include "records/sqlite_db.h"
#include "records/store.h"
#include "records/summary.h"
#include "support/temp_dir.h"
#include "unit/records/pg_server.h"

namespace {

using namespace odmtool;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

long Arg(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
  }
  return fallback;
}

// A whole job's record as `flash` keeps it: opened and written running,
// the stages noted, the log read and the record completed. The image files
// are hashed beside the job; their time shows apart, per megabyte.
void JobOverhead(bench::Output& out, const TempDir& dir, long jobs) {
  SetArgs set;
  set.loaderDir = dir.path().string();
  set.image = dir.file("image.hex");
  for (const char* name : {"PELLAN.vdh", "PELLAN_key2.vdh", "image.hex"}) {
    WriteFile(dir.file(name), std::string(4096, 'x'));
  }
  WriteFile(dir.file("job.log"), std::string(20000, 'l'));
  RecordOptions options;
  options.path = dir.file("jobs.db");
  // Before the job (open, sweep, the running record) and after it (the
  // completed record), wall clock and CPU.
  std::vector<double> before, after;
  std::clock_t cpu = std::clock();
  for (long i = 0; i < jobs; ++i) {
    auto start = Clock::now();
    JobRecorder recorder(options, set, "3", false, [](const std::string&) {});
    recorder.Library(dir.file("none.so"), dir.file("job.log"));
    before.push_back(Ms(start));
    start = Clock::now();
    recorder.End(0, "Flash was completed successfully !!!");
    after.push_back(Ms(start));
  }
  double cpuMs = 1000.0 * (std::clock() - cpu) / CLOCKS_PER_SEC / jobs;
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  double median = before[before.size() / 2] + after[after.size() / 2];
  double p95 = before[before.size() * 95 / 100] + after[after.size() * 95 / 100];
  out.Text(
      "record per job (SQLite, %ld jobs): median %.2f ms (%.2f before the job, %.2f after "
      "it), 95th percentile %.2f ms, CPU %.2f ms (goal < 5 ms)\n",
      jobs, median, before[before.size() / 2], after[after.size() / 2], p95, cpuMs);
  out.Figures()["job_record_median_ms"] = median;
  out.Figures()["job_record_before_job_median_ms"] = before[before.size() / 2];
  out.Figures()["job_record_p95_ms"] = p95;
  out.Figures()["job_record_cpu_ms"] = cpuMs;
  std::string big(64 << 20, 'h');
  auto hashStart = Clock::now();
  Sha256Hex(big);
  double mbPerS = 64 / (Ms(hashStart) / 1000);
  out.Text("SHA-256 of the images, beside the job: %.0f MB/s\n", mbPerS);
  out.Figures()["sha256_mb_per_s"] = mbPerS;
}

Record Synthetic(long i) {
  static const char* const kTrouble[] = {
      "[41_an error occurred during the DIAG_CONTROL_F processing of the request]",
      "[{port} port is not valid]", "[Timeout waiting for the phone]"};
  Record r;
  r.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  r.station = "bench-" + std::to_string(i % 20);
  r.port = std::to_string(i % 8 + 1);
  r.phone = static_cast<int>(i / 160 + 1);
  char day[32];
  std::snprintf(day, sizeof(day), "2026-%02ld-%02ldT%02ld:%02ld:00.000Z", i % 12 + 1, i % 28 + 1,
                i % 24, i % 60);
  r.startedAt = day;
  r.endedAt = day;
  r.durationMs = 60000 + (i * 7919) % 60000;
  r.mode = "increase";
  bool failed = i % 20 == 0;
  r.result = failed ? result::kFailed : result::kSucceeded;
  r.trouble = failed ? kTrouble[i % 3] : "Flash was completed successfully !!!";
  r.message = r.trouble;
  r.host = "synthetic";
  return r;
}

void SummaryOverMillion(bench::Output& out, const TempDir& dir, long count) {
  const std::string path = dir.file("million.db");
  std::string error;
  OpenLocalStore(path, &error);  // the schema and its indexes
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  auto fill = Clock::now();
  // Generated inside SQLite, the indexes made after the rows: a million
  // records in seconds rather than minutes. 20 stations of 8 ports, a
  // year of days, 5 % failed over three troubleshooting entries.
  SqlExec(db,
          "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF;"
          "DROP INDEX records_summary; DROP INDEX records_started;"
          "DROP INDEX records_waiting; DROP INDEX records_running;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count - 1) +
              ") INSERT INTO records (id, station, port, phone, started_at, ended_at, "
              "duration_ms, mode, result, message, trouble, host, synced) SELECT "
              "printf('00000000-0000-4000-8000-%012d', i), CAST('bench-' || (i % 20) AS BLOB),"
              " CAST(CAST(i % 8 + 1 AS TEXT) AS BLOB), i / 160 + 1,"
              " printf('2026-%02d-%02dT%02d:%02d:00.000Z', i % 12 + 1, i % 28 + 1, i % 24,"
              " i % 60), '', 60000 + (i * 7919) % 60000, 'increase',"
              " CASE WHEN i % 20 = 0 THEN 'failed' ELSE 'succeeded' END, 'm',"
              " CASE i % 60 WHEN 0 THEN '[{port} port is not valid]' WHEN 20 THEN"
              " '[Timeout waiting for the phone]' WHEN 40 THEN '[41_an error occurred]'"
              " ELSE 'Flash was completed successfully !!!' END, 'synthetic', 1 FROM n;" +
              std::string(SchemaStep(1)).substr(std::string(SchemaStep(1)).find("CREATE INDEX")) +
              SchemaStep(2) + "PRAGMA journal_mode = WAL;",
          &error);
  sqlite3_close(db);
  double fillS = Ms(fill) / 1000;
  // What `odm-flash records summary` does: open, scan, sum, print.
  auto start = Clock::now();
  std::clock_t cpu = std::clock();
  auto store = OpenLocalStore(path, &error);
  Summary summary;
  store->Scan(
      {}, [&summary](const SummaryRow& row) { summary.Add(row); }, &error);
  std::string text = summary.Text();
  double ms = Ms(start);
  double cpuMs = 1000.0 * (std::clock() - cpu) / CLOCKS_PER_SEC;
  out.Text(
      "records summary over %ld records: %.0f ms, CPU %.0f ms (goal < 1000 ms; filling "
      "took %.1f s)\n  %s%s\n",
      count, ms, cpuMs, fillS, summary.Line().c_str(), error.c_str());
  out.Figures()["summary_records"] = count;
  out.Figures()["summary_ms"] = ms;
  out.Figures()["summary_cpu_ms"] = cpuMs;
}

void PostgresWriters(bench::Output& out, long perWriter) {
  std::string missing = records_test::PgServer::Missing();
  if (!missing.empty()) {
    out.Text("PostgreSQL insert rate: skipped (%s)\n", missing.c_str());
    return;
  }
  records_test::PgServer server;
  if (!server.ok()) {
    out.Text("PostgreSQL insert rate: skipped (the server did not start)\n");
    return;
  }
  const int kWriters = 8;
  std::string error;
  ConnectLineDb(server.Url(), &error);  // the schema, before the clock starts
  std::vector<std::thread> writers;
  auto start = Clock::now();
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&server, w, perWriter] {
      std::string error;
      auto line = ConnectLineDb(server.Url(), &error);
      for (long i = 0; line && i < perWriter; ++i) {
        Record r = Synthetic(w * perWriter + i);
        r.files = {{"image", "/sw/image.hex", 16000000, std::string(64, 'a')}};
        r.log = std::string(8000, 'l');
        bool inserted = false;
        line->Send(r, &inserted, &error);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  double seconds = Ms(start) / 1000;
  double rate = kWriters * perWriter / seconds;
  out.Text(
      "PostgreSQL insert rate, %d writers x %ld records (with files and an 8 KB log): "
      "%.0f records/s\n",
      kWriters, perWriter, rate);
  out.Figures()["postgres_writers"] = kWriters;
  out.Figures()["postgres_records_per_s"] = rate;
}

}  // namespace

int main(int argc, char** argv) {
  bench::Output out(argc, argv);
  TempDir dir;
  JobOverhead(out, dir, Arg(argc, argv, "--jobs", 200));
  PostgresWriters(out, Arg(argc, argv, "--pg-records", 500));
  SummaryOverMillion(out, dir, Arg(argc, argv, "--summary-records", 1000000));
  out.Finish();
  return 0;
}
