// The bench's record store in SQLite: WAL so that a station's jobs and a
// `records` query use the file at once, and a busy time-out so that two
// writers wait for each other instead of failing.
#include <filesystem>

#include "records/filter_sql.h"
#include "records/sqlite_db.h"
#include "records/store.h"

namespace odmtool {
namespace {

// Ten seconds is how long a connection waits on a lock held by another process before a statement
// gives up with a busy error.
constexpr int kBusyTimeoutMs = 10000;

// The order here is the bind order in Bind and the column numbers in RowRecord; a column added or
// moved must change all three, and the eighteen placeholders in Begin and Complete.
const char kRecordColumns[] =
    "id, station, port, phone, started_at, ended_at, duration_ms, mode, result, message, "
    "trouble, stages, library_version, tool_version, forced, label, host, pid";

// Str reads TEXT and BLOB columns alike as bytes, so a NULL ended_at or trouble comes back as an
// empty string; only duration_ms maps NULL to -1.
Record RowRecord(const SqlStmt& q) {
  Record r;
  r.id = q.Str(0);
  r.station = q.Str(1);
  r.port = q.Str(2);
  r.phone = static_cast<int>(q.I64(3));
  r.startedAt = q.Str(4);
  r.endedAt = q.Str(5);
  r.durationMs = q.IsNull(6) ? -1 : q.I64(6);
  r.mode = q.Str(7);
  r.result = q.Str(8);
  r.message = q.Str(9);
  r.trouble = q.Str(10);
  r.stages = ParseStagesJson(q.Str(11));
  r.libraryVersion = q.Str(12);
  r.toolVersion = q.Str(13);
  r.force = q.I64(14) != 0;
  r.label = q.Str(15);
  r.host = q.Str(16);
  r.pid = q.I64(17);
  return r;
}

class SqliteStore : public LocalStore {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  // A plain INSERT, so a second Begin with an id already present fails on the primary key instead
  // of overwriting.
  bool Begin(const Record& r, std::string* error) override {
    SqlStmt q(db_, std::string("INSERT INTO records (") + kRecordColumns +
                       ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    return Run(Bind(q, r), error);
  }

  // BEGIN IMMEDIATE takes the write lock before anything runs, so the row, its files and its log
  // are replaced as one unit or, after a ROLLBACK, not at all.
  bool Complete(const Record& r, std::string* error) override {
    if (!SqlExec(db_, "BEGIN IMMEDIATE", error)) return false;
    bool ok = Run(Bind(SqlStmt(db_, std::string("REPLACE INTO records (") + kRecordColumns +
                                        ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                       r),
                  error) &&
              Run(SqlStmt(db_, "DELETE FROM record_files WHERE record_id = ?").Text(r.id), error);
    // The files are deleted and inserted again with seq set to their index, so Details later
    // returns them in the record's own order.
    for (size_t i = 0; ok && i < r.files.size(); ++i) {
      const RecordFile& f = r.files[i];
      SqlStmt q(db_, "INSERT INTO record_files VALUES (?,?,?,?,?,?)");
      q.Text(r.id)
          .Int(static_cast<int64_t>(i))
          .Text(f.role)
          .Blob(f.path)
          .Int(f.size)
          .Text(f.sha256);
      ok = Run(q, error);
    }
    ok = ok &&
         Run(SqlStmt(db_, "REPLACE INTO record_logs VALUES (?,?)").Text(r.id).Blob(r.log), error);
    if (!ok) {
      std::string ignored;
      SqlExec(db_, "ROLLBACK", &ignored);
      return false;
    }
    return SqlExec(db_, "COMMIT", error);
  }

  // Only a row still running or interrupted changes, so a record its job already completed keeps
  // its result; a row that matches nothing still steps to SQLITE_DONE and returns true.
  bool CloseAbandoned(const std::string& id, const std::string& result, const std::string& message,
                      std::string* error) override {
    SqlStmt q(db_,
              "UPDATE records SET result = ?, message = ?, ended_at = ?, synced = 0 WHERE id = ? "
              "AND result IN ('running', 'interrupted')");
    q.Text(result).Blob(message).Text(UtcNow()).Text(id);
    return Run(q, error);
  }

  int MarkInterrupted(const std::string& host, const std::function<bool(int64_t)>& alive) override {
    // The ids are gathered first and updated only after the SELECT has run out, so no row is
    // changed under the open query.
    std::vector<std::string> dead;
    SqlStmt q(db_, "SELECT id, pid FROM records WHERE result = 'running' AND host = ?");
    q.Text(host);
    while (q.ok() && q.Step() == SQLITE_ROW) {
      if (!alive(q.I64(1))) dead.push_back(q.Str(0));
    }
    int marked = 0;
    std::string error;
    for (const std::string& id : dead) {
      // Only closes that succeed are counted; the error of a failed one is dropped.
      marked += CloseAbandoned(id, result::kInterrupted, kInterruptedMessage, &error) ? 1 : 0;
    }
    return marked;
  }

  bool Waiting(size_t limit, std::vector<Record>* records, std::string* error) override {
    // The WHERE clause repeats the condition of the partial index records_waiting, which lets
    // SQLite use that index for both the filter and the ordering.
    SqlStmt q(db_, std::string("SELECT ") + kRecordColumns +
                       " FROM records WHERE synced = 0 AND result <> 'running' ORDER BY "
                       "started_at LIMIT ?");
    q.Int(static_cast<int64_t>(limit));
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) records->push_back(RowRecord(q));
    if (rc != SQLITE_DONE) return Fail(error);
    // Files and logs are read only after the main query has finished, each through its own
    // statement.
    for (Record& r : *records) {
      if (!Details(&r, error)) return false;
    }
    return true;
  }

  bool MarkSent(const std::vector<std::string>& ids, std::string* error) override {
    if (!SqlExec(db_, "BEGIN IMMEDIATE", error)) return false;
    for (const std::string& id : ids) {
      if (!Run(SqlStmt(db_, "UPDATE records SET synced = 1 WHERE id = ?").Text(id), error)) {
        std::string ignored;
        SqlExec(db_, "ROLLBACK", &ignored);
        return false;
      }
    }
    return SqlExec(db_, "COMMIT", error);
  }

  int64_t WaitingCount() override {
    SqlStmt q(db_, "SELECT count(*) FROM records WHERE synced = 0 AND result <> 'running'");
    return q.ok() && q.Step() == SQLITE_ROW ? q.I64(0) : -1;
  }

  bool List(const RecordFilter& filter, const std::function<void(const Record&)>& each,
            std::string* error) override {
    FilterSql where = MakeFilterSql(filter, false);
    SqlStmt q(db_, std::string("SELECT ") + kRecordColumns + " FROM records" + where.sql +
                       " ORDER BY started_at DESC, id");
    BindFilter(q, where);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) each(RowRecord(q));
    return rc == SQLITE_DONE || Fail(error);
  }

  // The range runs from the prefix to the prefix plus '~': for "3f" it is ["3f", "3f~"), which
  // holds every id starting "3f" whose next character sorts below '~'. LIMIT 2 is enough to tell
  // one match from several.
  bool Find(const std::string& idPrefix, Record* record, std::string* error) override {
    SqlStmt q(db_, std::string("SELECT ") + kRecordColumns +
                       " FROM records WHERE id >= ? AND id < ? ORDER BY id LIMIT 2");
    q.Text(idPrefix).Text(idPrefix + "~");
    int found = 0;
    // Only the first row is kept; a second only raises found to 2 and so gives the error for
    // several.
    while (q.Step() == SQLITE_ROW) {
      if (found++ == 0) *record = RowRecord(q);
    }
    if (found != 1) {
      *error = found == 0 ? "no record " + idPrefix
                          : "several records start with " + idPrefix + ": give more of the id";
      return false;
    }
    return Details(record, error);
  }

  bool Scan(const RecordFilter& filter, const std::function<void(const SummaryRow&)>& each,
            std::string* error) override {
    FilterSql where = MakeFilterSql(filter, false);
    // INDEXED BY makes SQLite read the summary index only; substr keeps the first ten characters
    // of the start time, the day, and the CASE gives a NULL trouble, read as empty, for succeeded
    // rows.
    SqlStmt q(db_,
              "SELECT station, port, substr(started_at, 1, 10), result, CASE WHEN result <> "
              "'succeeded' THEN trouble END, duration_ms FROM records INDEXED BY "
              "records_summary" +
                  where.sql);
    BindFilter(q, where);
    int rc;
    // One row is reused, so each receives a reference whose contents are overwritten at the next
    // step.
    SummaryRow row;
    while ((rc = q.Step()) == SQLITE_ROW) {
      row.station = q.Str(0);
      row.port = q.Str(1);
      row.day = q.Str(2);
      row.result = q.Str(3);
      row.trouble = q.Str(4);
      row.durationMs = q.IsNull(5) ? -1 : q.I64(5);
      each(row);
    }
    return rc == SQLITE_DONE || Fail(error);
  }

 private:
  static SqlStmt& Bind(SqlStmt& q, const Record& r) {
    q.Text(r.id).Blob(r.station).Blob(r.port).Int(r.phone).Text(r.startedAt);
    q.Text(r.endedAt).Int(r.durationMs).Text(r.mode).Text(r.result).Blob(r.message);
    q.Text(r.trouble).Text(StagesJson(r.stages)).Text(r.libraryVersion).Text(r.toolVersion);
    q.Int(r.force ? 1 : 0).Blob(r.label).Text(r.host).Int(r.pid);
    return q;
  }
  // This overload lets a temporary statement be bound and run in one expression, as Complete does.
  static SqlStmt& Bind(SqlStmt&& q, const Record& r) { return Bind(q, r); }

  // Values are bound in the order MakeFilterSql placed its placeholders; the blob flag matters
  // because SQLite never finds a BLOB equal to a TEXT, so each value must match the storage class
  // of its column.
  static void BindFilter(SqlStmt& q, const FilterSql& where) {
    for (const FilterValue& v : where.values) {
      if (v.blob) {
        q.Blob(v.value);
      } else {
        q.Text(v.value);
      }
    }
  }

  bool Details(Record* r, std::string* error) {
    SqlStmt files(db_,
                  "SELECT role, path, size, sha256 FROM record_files WHERE record_id = ? ORDER "
                  "BY seq");
    files.Text(r->id);
    while (files.Step() == SQLITE_ROW) {
      r->files.push_back({files.Str(0), files.Str(1), files.I64(2), files.Str(3)});
    }
    SqlStmt log(db_, "SELECT log FROM record_logs WHERE record_id = ?");
    log.Text(r->id);
    // A missing log row ends with SQLITE_DONE and still counts as success, leaving the log empty.
    int rc = log.Step();
    if (rc == SQLITE_ROW) r->log = log.Str(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE || Fail(error);
  }

  // A statement that failed to prepare, or one that stops on anything but SQLITE_DONE, reports the
  // connection's last error.
  bool Run(SqlStmt& q, std::string* error) {
    return (q.ok() && q.Step() == SQLITE_DONE) || Fail(error);
  }
  bool Run(SqlStmt&& q, std::string* error) { return Run(q, error); }
  bool Fail(std::string* error) {
    *error = SqlError(db_);
    return false;
  }

  sqlite3* db_;
};

}  // namespace

bool RecordsBuilt() { return true; }

std::unique_ptr<LocalStore> OpenLocalStore(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // Errors here are left in ec; a folder that could not be made shows up as the open failing
  // below.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = db != nullptr ? SqlError(db) : "out of memory";
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Each job is a process of its own, the last to close the file as often
  // as not: a checkpoint on every close would cost each job two fsyncs.
  // The WAL is checkpointed as it grows instead.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The store owns the handle from here on, so the early return below closes the database through
  // its destructor.
  auto store = std::make_unique<SqliteStore>(db);
  // NORMAL is durable in WAL mode except for the last commits before a
  // power cut, and spares each job two fsyncs.
  if (!SqlExec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", error) ||
      !UpgradeSchema(db, error)) {
    return nullptr;
  }
  return store;
}

}  // namespace odmtool
