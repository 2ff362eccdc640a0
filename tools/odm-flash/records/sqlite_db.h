// A thin RAII layer over the SQLite C API for the bench's record store.
#ifndef ODM_FLASH_TOOL_RECORDS_SQLITE_DB_H
#define ODM_FLASH_TOOL_RECORDS_SQLITE_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace odmtool {

class SqlStmt {
 public:
  SqlStmt(sqlite3* db, const std::string& sql);
  ~SqlStmt() { sqlite3_finalize(stmt_); }
  SqlStmt(const SqlStmt&) = delete;
  SqlStmt& operator=(const SqlStmt&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }
  // Binds from the first parameter again (a statement run many times).
  void Rewind() { next_ = 1; }
  // Binds in order, starting at 1. Texts from outside go in as BLOBs: kept
  // byte for byte whatever they hold, and compared as bytes by the filters.
  SqlStmt& Blob(const std::string& bytes);
  SqlStmt& Text(const std::string& text);
  SqlStmt& Int(int64_t value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  std::string Str(int column) const;
  int64_t I64(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int next_ = 1;
};

// Runs statements that return no rows; false with *error.
bool SqlExec(sqlite3* db, const std::string& sql, std::string* error);

// The database's last error as text.
std::string SqlError(sqlite3* db);

// Brings the schema to the newest version (in one transaction), or refuses
// a file of a newer version than this program knows.
bool UpgradeSchema(sqlite3* db, std::string* error);

// The newest schema version this program writes.
int SchemaVersion();

// The statements of each version step (step n takes version n-1 to n).
const char* SchemaStep(int version);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_SQLITE_DB_H
