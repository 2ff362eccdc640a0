// The `records` command: its subcommands, their options, and what they
// print.
#include "records/records_command.h"

#include <CLI/CLI.hpp>

#include "command_line/exit_codes.h"
#include "output/output.h"
#include "records/format.h"
#include "records/summary.h"
#include "records/sync.h"

namespace odmtool {
namespace {

// list and summary both bind to the one args_.filter; only one subcommand is parsed, so their
// values never mix.
void AddFilters(CLI::App* sub, RecordFilter& f) {
  sub->add_option("--since", f.since, "jobs started at or after this UTC time (2026-12-01, …)");
  sub->add_option("--until", f.until, "jobs started up to and including this UTC day or time");
  sub->add_option("--station", f.station, "one station's jobs");
  sub->add_option("--port", f.port, "one port's jobs, as the station named it (3, /dev/ttyUSB0)");
  sub->add_option("--result", f.result,
                  "succeeded, failed, refused, hung, interrupted, crashed or running");
  sub->add_option("--label", f.label, "the jobs with this label");
}

void AddExport(CLI::App* sub, RecordsArgs& a) {
  auto* json = sub->add_flag("--json", a.json, "JSON Lines, one object per line");
  // --csv excludes --json, so CLI11 refuses both together; with neither, the output is a table or
  // plain text.
  sub->add_flag("--csv", a.csv, "CSV (RFC 4180, UTF-8) with a header line")->excludes(json);
}

// What the command reads: the line database with --line-db, else the
// bench's file (whose dead jobs are first marked interrupted).
std::unique_ptr<RecordSource> OpenSource(const RecordOptions& o, std::string* error) {
  // With --line-db the line database is read as it stands; only the bench's file has its dead jobs
  // marked first.
  if (!o.lineDb.empty()) return ConnectLineDb(o.lineDb, error);
  std::unique_ptr<LocalStore> local = OpenLocalStore(RecordsPath(o), error);
  if (local) local->MarkInterrupted(HostName(), ProcessAlive);
  return local;
}

// Every failure goes to stderr with the command's prefix and ends in kExitFailed.
int Fail(const std::string& why) {
  Err().Write("odm-flash records: " + why + "\n");
  return kExitFailed;
}

int List(const RecordsArgs& a, RecordSource& source) {
  std::string error;
  // CSV and the table get their header once, before the rows; JSON Lines has none.
  if (a.csv) Out().Write(CsvHeader());
  if (!a.json && !a.csv) Out().Write(TableHeader());
  bool ok = source.List(
      a.filter,
      [&a](const Record& r) {
        // Each record is written as it arrives from the source, so the list is not gathered in
        // memory first.
        Out().Write(a.json ? JsonLine(RecordJson(r, false)) : a.csv ? CsvRow(r) : TableRow(r));
      },
      &error);
  return ok ? kExitSuccess : Fail(error);
}

int Show(const RecordsArgs& a, RecordSource& source) {
  Record r;
  std::string error;
  if (!source.Find(a.id, &r, &error)) return Fail(error);
  Out().Write(a.json  ? JsonLine(RecordJson(r, true))
              : a.csv ? CsvHeader() + CsvRow(r)
                      : ShowText(r));
  return kExitSuccess;
}

int ShowSummary(const RecordsArgs& a, RecordSource& source) {
  Summary summary;
  std::string error;
  if (!source.Scan(
          a.filter, [&summary](const SummaryRow& row) { summary.Add(row); }, &error)) {
    return Fail(error);
  }
  Out().Write(a.json ? summary.JsonLines() : a.csv ? summary.Csv() : summary.Text());
  return kExitSuccess;
}

// sync always copies from the bench's file to the line database, so here --line-db names the
// target; without it or ODM_LINE_DB it stops at once.
int Sync(const RecordsArgs& a) {
  std::string url = LineDbUrl(a.source);
  if (url.empty()) return Fail("sync needs --line-db postgresql://… (or ODM_LINE_DB)");
  std::string error;
  std::unique_ptr<LocalStore> local = OpenLocalStore(RecordsPath(a.source), &error);
  if (!local) return Fail(RecordsPath(a.source) + ": " + error);
  local->MarkInterrupted(HostName(), ProcessAlive);
  SyncResult result = SyncRecords(*local, url);
  Out().Write(SyncText(result) + "\n");
  // The text is printed whether or not the sync failed; only the result's error decides the exit
  // code.
  return result.error.empty() ? kExitSuccess : kExitFailed;
}

}  // namespace

CLI::App* RecordsCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("records", "the jobs' records: list, show, summary, sync");
  // Exactly one of list, show, summary or sync must be given.
  sub->require_subcommand(1);
  sub->footer(
      "Every `flash` and `station` job leaves a record in the bench's file (SQLite), copied to "
      "the line database (PostgreSQL) when --line-db or ODM_LINE_DB names one.\n\nExample:\n  "
      "odm-flash records list --since 2026-12-01 --result failed");
  CLI::App* list = sub->add_subcommand("list", "the records, newest first, as a table");
  CLI::App* show = sub->add_subcommand("show", "one whole record, with its files and log");
  CLI::App* summary = sub->add_subcommand("summary",
                                          "yield per station and port and per day, failures "
                                          "by troubleshooting entry, median and 95th "
                                          "percentile job time");
  CLI::App* sync = sub->add_subcommand("sync", "send the records waiting for the line database");
  show->add_option("ID", args_.id, "the record's id, or enough of its start")->required();
  for (CLI::App* s : {list, show, summary, sync}) {
    // The callback runs only for the subcommand that was parsed, so chosen_ still holds its name
    // after the parser is gone.
    s->callback([this, s] { chosen_ = s->get_name(); });
    s->add_option("--records", args_.source.path,
                  "the bench's records file (default: " + DefaultRecordsPath() + ")");
  }
  // sync is left out: it has no export format, and its --line-db means a target, not a source.
  for (CLI::App* s : {list, show, summary}) {
    s->add_option("--line-db", args_.source.lineDb,
                  "read the line database (postgresql://…) instead of the bench's file");
    AddExport(s, args_);
  }
  sync->add_option("--line-db", args_.source.lineDb,
                   "the line database, postgresql://… (default: $ODM_LINE_DB)");
  AddFilters(list, args_.filter);
  AddFilters(summary, args_.filter);
  list->footer("Example:\n  odm-flash records list --station bench-2 --port 3 --csv > jobs.csv");
  show->footer("Example:\n  odm-flash records show 3f2a9c1e");
  summary->footer("Example:\n  odm-flash records summary --since 2026-12-01 --json");
  sync->footer("Example:\n  odm-flash records sync --line-db postgresql://line-server/odm");
  return sub;
}

std::string RecordsCommand::Check() const {
  // An empty text means the arguments pass; --result must be one of the names that IsResultName
  // knows.
  if (!args_.filter.result.empty() && !IsResultName(args_.filter.result)) {
    return "--result takes succeeded, failed, refused, hung, interrupted, crashed or running";
  }
  return "";
}

int RecordsCommand::Run() {
  SurviveLostOutput();
  const std::string& which = chosen_;
  // sync opens its own stores, so it is dispatched before OpenSource.
  if (which == "sync") return Sync(args_);
  std::string error;
  std::unique_ptr<RecordSource> source = OpenSource(args_.source, &error);
  if (!source) {
    // A local failure names the file's path; a line database failure gives only "line database"
    // before libpq's reason.
    return Fail((args_.source.lineDb.empty() ? RecordsPath(args_.source) : "line database") + ": " +
                error);
  }
  if (which == "show") return Show(args_, *source);
  if (which == "summary") return ShowSummary(args_, *source);
  // list is the fallback for any other chosen_, list included.
  return List(args_, *source);
}

// Unlike OpenSource, it does not mark dead jobs interrupted first; errors from List and Scan are
// ignored, so the table and the summary show whatever was read.
std::string RecordsSinceText(const std::string& path, const std::string& since) {
  std::string error;
  std::unique_ptr<LocalStore> local = OpenLocalStore(path, &error);
  if (!local) return "Records: none kept (" + error + ")\n";
  RecordFilter filter;
  filter.since = since;
  std::string table = TableHeader();
  Summary summary;
  local->List(
      filter, [&table](const Record& r) { table += TableRow(r); }, &error);
  local->Scan(
      filter, [&summary](const SummaryRow& row) { summary.Add(row); }, &error);
  return "Records (" + path + "):\n" + table + summary.Line() + "\n";
}

}  // namespace odmtool
