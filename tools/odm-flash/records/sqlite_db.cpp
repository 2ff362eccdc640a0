// The SQLite statement wrapper and the schema with its upgrades.
#include "records/sqlite_db.h"

namespace odmtool {
namespace {

// Each step takes the schema one version up; a file of any older version is
// upgraded in place by running the steps it lacks. Steps are never edited
// once released: a change is a new step.
const char* const kSteps[] = {
    // 1: the records, their files and their logs. The logs and files lie in
    // tables of their own so that lists and summaries read narrow rows.
    "CREATE TABLE records ("
    " id TEXT PRIMARY KEY, station BLOB NOT NULL, port BLOB NOT NULL, phone INTEGER NOT NULL,"
    " started_at TEXT NOT NULL, ended_at TEXT, duration_ms INTEGER, mode TEXT NOT NULL,"
    " result TEXT NOT NULL, message BLOB, trouble TEXT, stages TEXT,"
    " library_version TEXT, tool_version TEXT, forced INTEGER NOT NULL DEFAULT 0,"
    " label BLOB, host TEXT, pid INTEGER, synced INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE record_files (record_id TEXT NOT NULL REFERENCES records(id),"
    " seq INTEGER NOT NULL, role TEXT NOT NULL, path BLOB NOT NULL, size INTEGER,"
    " sha256 TEXT, PRIMARY KEY (record_id, seq));"
    "CREATE TABLE record_logs (record_id TEXT PRIMARY KEY REFERENCES records(id), log BLOB);"
    "CREATE INDEX records_started ON records(started_at);",
    // 2: the summary reads this index alone (no table rows), the sync and
    // the sweep for killed jobs find their few rows without a scan.
    "CREATE INDEX records_summary ON records(started_at, station, port, result, trouble,"
    " duration_ms);"
    "CREATE INDEX records_waiting ON records(started_at) WHERE synced = 0 AND result <> "
    "'running';"
    "CREATE INDEX records_running ON records(host) WHERE result = 'running';",
};
constexpr int kVersions = sizeof(kSteps) / sizeof(kSteps[0]);

int UserVersion(sqlite3* db) {
  SqlStmt q(db, "PRAGMA user_version");
  return q.ok() && q.Step() == SQLITE_ROW ? static_cast<int>(q.I64(0)) : -1;
}

}  // namespace

SqlStmt::SqlStmt(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

SqlStmt& SqlStmt::Blob(const std::string& bytes) {
  sqlite3_bind_blob64(stmt_, next_++, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

SqlStmt& SqlStmt::Text(const std::string& text) {
  sqlite3_bind_text64(stmt_, next_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqlStmt& SqlStmt::Int(int64_t value) {
  sqlite3_bind_int64(stmt_, next_++, value);
  return *this;
}

std::string SqlStmt::Str(int column) const {
  const void* bytes = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return bytes == nullptr ? std::string() : std::string(static_cast<const char*>(bytes), n);
}

bool SqlExec(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : SqlError(db);
  sqlite3_free(message);
  return false;
}

std::string SqlError(sqlite3* db) { return sqlite3_errmsg(db); }

int SchemaVersion() { return kVersions; }

const char* SchemaStep(int version) {
  return version >= 1 && version <= kVersions ? kSteps[version - 1] : nullptr;
}

bool UpgradeSchema(sqlite3* db, std::string* error) {
  if (UserVersion(db) == kVersions) return true;  // the common case: no write lock
  // IMMEDIATE: two jobs starting on a new file must not both create it.
  if (!SqlExec(db, "BEGIN IMMEDIATE", error)) return false;
  int version = UserVersion(db);
  if (version > kVersions) {
    SqlExec(db, "ROLLBACK", error);
    *error = "the records file has schema version " + std::to_string(version) +
             ", newer than this odm-flash knows (" + std::to_string(kVersions) +
             "): use a newer odm-flash";
    return false;
  }
  for (int v = version + 1; v <= kVersions; ++v) {
    if (!SqlExec(db, kSteps[v - 1], error)) {
      std::string ignored;
      SqlExec(db, "ROLLBACK", &ignored);
      return false;
    }
  }
  return SqlExec(db, "PRAGMA user_version = " + std::to_string(kVersions) + "; COMMIT", error);
}

}  // namespace odmtool
