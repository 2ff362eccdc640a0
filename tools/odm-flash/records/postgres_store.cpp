// The line's database in PostgreSQL, through libpq: many benches send their
// records here, each record once (its id is the key), and `records` reads
// them back. Texts from outside travel as bytea in binary form, so any
// bytes arrive as they were.
#include <libpq-fe.h>

#include <cstdlib>

#include "records/filter_sql.h"
#include "records/store.h"

namespace odmtool {
namespace {

// A server that does not answer must not hold a bench for long.
constexpr const char* kConnectTimeoutSeconds = "3";

// One transaction-scoped lock taken by every writer that makes the schema,
// so that eight benches starting at once do not race their CREATEs.
const char kSchema[] =
    "SELECT pg_advisory_xact_lock(519519);"
    "CREATE TABLE IF NOT EXISTS odm_records_schema (version integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS records ("
    " id text PRIMARY KEY, station bytea NOT NULL, port bytea NOT NULL, phone integer NOT NULL,"
    " started_at text NOT NULL, ended_at text, duration_ms bigint, mode text NOT NULL,"
    " result text NOT NULL, message bytea, trouble text, stages text, library_version text,"
    " tool_version text, forced boolean NOT NULL, label bytea, host text,"
    " received_at timestamptz NOT NULL DEFAULT now());"
    "CREATE TABLE IF NOT EXISTS record_files (record_id text NOT NULL REFERENCES records(id),"
    " seq integer NOT NULL, role text NOT NULL, path bytea NOT NULL, size bigint,"
    " sha256 text, PRIMARY KEY (record_id, seq));"
    "CREATE TABLE IF NOT EXISTS record_logs (record_id text PRIMARY KEY REFERENCES records(id),"
    " log bytea);"
    "CREATE INDEX IF NOT EXISTS records_summary ON records(started_at, station, port, result,"
    " trouble, duration_ms);"
    "INSERT INTO odm_records_schema SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM "
    "odm_records_schema);";

// One column order is shared by Send's placeholders $1 to $17 and by RowRecord's indexes 0 to 16;
// changing it means changing both in step.
const char kColumns[] =
    "id, station, port, phone, started_at, ended_at, duration_ms, mode, result, message, "
    "trouble, stages, library_version, tool_version, forced, label, host";

// Parameters of one statement: texts as text, bytes as binary bytea.
class Params {
 public:
  Params& Text(const std::string& v) { return Add(v, 0); }
  Params& Bytes(const std::string& v) { return Add(v, 1); }
  Params& Int(int64_t v) { return Add(std::to_string(v), 0); }
  // A negative value goes as SQL NULL, so durationMs's -1 while running and an unread file's size
  // of -1 are stored as NULL.
  Params& OptInt(int64_t v) { return v < 0 ? Null() : Int(v); }
  // An empty text becomes NULL; Str reads a NULL back as "", so endedAt makes the round trip
  // unchanged.
  Params& OptText(const std::string& v) { return v.empty() ? Null() : Text(v); }
  // Add pushes a placeholder so that all four vectors keep one entry per parameter; only the flag
  // makes it NULL.
  Params& Null() {
    Add("", 0);
    null_.back() = true;
    return *this;
  }

  PGresult* Exec(PGconn* conn, const std::string& sql) {
    std::vector<const char*> values;
    for (size_t i = 0; i < values_.size(); ++i) {
      // These pointers point into values_, so they are valid only while this Params lives and
      // nothing more is added; lengths and formats go for every parameter, and libpq uses lengths
      // only for binary ones.
      values.push_back(null_[i] ? nullptr : values_[i].data());
    }
    // Results come back in text form (the last 0), which is why bytea columns arrive as "\x" hex
    // and Result::Bytes decodes them.
    return PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        lengths_.data(), formats_.data(), 0);
  }

 private:
  Params& Add(const std::string& v, int format) {
    values_.push_back(v);
    lengths_.push_back(static_cast<int>(v.size()));
    formats_.push_back(format);
    null_.push_back(false);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<int> lengths_, formats_;
  std::vector<bool> null_;
};

// Result owns one PGresult and clears it when it goes out of scope; copying is deleted so that no
// result is ever cleared twice.
struct Result {
  explicit Result(PGresult* r) : res(r) {}
  ~Result() { PQclear(res); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool Ok() const {
    ExecStatusType s = PQresultStatus(res);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
  }
  std::string Str(int row, int col) const {
    return std::string(PQgetvalue(res, row, col), PQgetlength(res, row, col));
  }
  // A bytea column in text form: "\x" and hex digits.
  std::string Bytes(int row, int col) const {
    std::string hex = Str(row, col);
    std::string out;
    // Starts at 2 to skip "\x", taking two digits at a time: "\x4142" gives 'A' at i=2, 'B' at
    // i=4, and stops at i=6. A NULL column reads as "" and gives "".
    for (size_t i = 2; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
  }
  int64_t Int(int row, int col) const {
    // NULL reads as -1, the same value Record uses for a duration or size that is not known.
    return PQgetisnull(res, row, col) ? -1 : std::strtoll(PQgetvalue(res, row, col), nullptr, 10);
  }
  PGresult* res;
};

Record RowRecord(const Result& q, int i) {
  Record r;
  r.id = q.Str(i, 0);
  r.station = q.Bytes(i, 1);
  r.port = q.Bytes(i, 2);
  r.phone = static_cast<int>(q.Int(i, 3));
  r.startedAt = q.Str(i, 4);
  r.endedAt = q.Str(i, 5);
  r.durationMs = q.Int(i, 6);
  r.mode = q.Str(i, 7);
  r.result = q.Str(i, 8);
  r.message = q.Bytes(i, 9);
  r.trouble = q.Str(i, 10);
  r.stages = ParseStagesJson(q.Str(i, 11));
  r.libraryVersion = q.Str(i, 12);
  r.toolVersion = q.Str(i, 13);
  // Booleans in text form come back as "t" or "f".
  r.force = q.Str(i, 14) == "t";
  r.label = q.Bytes(i, 15);
  r.host = q.Str(i, 16);
  return r;
}

// Values are bound in the order MakeFilterSql listed them, so they line up with the $n
// placeholders in where.sql; blob values go as binary bytea.
void BindFilter(Params& p, const FilterSql& where) {
  for (const FilterValue& v : where.values) {
    if (v.blob) {
      p.Bytes(v.value);
    } else {
      p.Text(v.value);
    }
  }
}

class PostgresDb : public LineDb {
 public:
  explicit PostgresDb(PGconn* conn) : conn_(conn) {}
  ~PostgresDb() override { PQfinish(conn_); }

  // kSchema's advisory lock lasts only as long as the transaction, hence the BEGIN and COMMIT
  // around it; kSchema holds several statements, which plain PQexec accepts because it takes no
  // parameters.
  bool MakeSchema(std::string* error) {
    return Exec("BEGIN", error) && Exec(kSchema, error) && Exec("COMMIT", error);
  }

  // The record, its files and its log go in one transaction. When the id is already there, nothing
  // changes: the call succeeds with inserted false, so sending the same record again does no harm.
  bool Send(const Record& r, bool* inserted, std::string* error) override {
    if (!Exec("BEGIN", error)) return false;
    Params p;
    p.Text(r.id).Bytes(r.station).Bytes(r.port).Int(r.phone).Text(r.startedAt);
    p.OptText(r.endedAt).OptInt(r.durationMs).Text(r.mode).Text(r.result).Bytes(r.message);
    p.OptText(r.trouble).Text(StagesJson(r.stages)).Text(r.libraryVersion).Text(r.toolVersion);
    p.Text(r.force ? "true" : "false").Bytes(r.label).Text(r.host);
    Result q(p.Exec(conn_, std::string("INSERT INTO records (") + kColumns +
                               ") VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,"
                               "$16,$17) ON CONFLICT (id) DO NOTHING"));
    bool ok = q.Ok();
    *inserted = ok && std::string(PQcmdTuples(q.res)) == "1";
    // Files and log are written only for a new row; seq is the file's position in r.files, which
    // Find uses to restore the order.
    for (size_t i = 0; ok && *inserted && i < r.files.size(); ++i) {
      const RecordFile& f = r.files[i];
      Params fp;
      fp.Text(r.id).Int(static_cast<int64_t>(i)).Text(f.role).Bytes(f.path).OptInt(f.size);
      fp.Text(f.sha256);
      ok = Result(fp.Exec(conn_, "INSERT INTO record_files VALUES ($1,$2,$3,$4,$5,$6)")).Ok();
    }
    if (ok && *inserted) {
      Params lp;
      lp.Text(r.id).Bytes(r.log);
      ok = Result(lp.Exec(conn_, "INSERT INTO record_logs VALUES ($1,$2)")).Ok();
    }
    if (!ok) {
      *error = PQerrorMessage(conn_);
      std::string ignored;
      Exec("ROLLBACK", &ignored);
      return false;
    }
    return Exec("COMMIT", error);
  }

  bool List(const RecordFilter& filter, const std::function<void(const Record&)>& each,
            std::string* error) override {
    FilterSql where = MakeFilterSql(filter, true);
    Params p;
    BindFilter(p, where);
    // where.sql is added straight after "FROM records", so it either carries its own leading space
    // and WHERE or is empty when there is no filter.
    Result q(p.Exec(conn_, std::string("SELECT ") + kColumns + " FROM records" + where.sql +
                               " ORDER BY started_at DESC, id"));
    if (!q.Ok()) return Fail(error);
    for (int i = 0; i < PQntuples(q.res); ++i) each(RowRecord(q, i));
    return true;
  }

  bool Find(const std::string& idPrefix, Record* record, std::string* error) override {
    Params p;
    // The prefix becomes the half-open range from idPrefix to idPrefix + "~"; LIMIT 2 is enough to
    // tell none, one and several apart.
    p.Text(idPrefix).Text(idPrefix + "~");
    Result q(p.Exec(conn_, std::string("SELECT ") + kColumns +
                               " FROM records WHERE id >= $1 AND id < $2 ORDER BY id LIMIT 2"));
    if (!q.Ok()) return Fail(error);
    // Zero rows give "no record …", and two rows ask for more of the id; only a single match goes
    // on.
    if (PQntuples(q.res) != 1) {
      *error = PQntuples(q.res) == 0
                   ? "no record " + idPrefix
                   : "several records start with " + idPrefix + ": give more of the id";
      return false;
    }
    *record = RowRecord(q, 0);
    Params fp;
    fp.Text(record->id);
    Result files(fp.Exec(conn_,
                         "SELECT role, path, size, sha256 FROM record_files WHERE record_id = "
                         "$1 ORDER BY seq"));
    // Both queries reuse fp, whose only parameter is the record's full id.
    Result log(fp.Exec(conn_, "SELECT log FROM record_logs WHERE record_id = $1"));
    if (!files.Ok() || !log.Ok()) return Fail(error);
    for (int i = 0; i < PQntuples(files.res); ++i) {
      record->files.push_back(
          {files.Str(i, 0), files.Bytes(i, 1), files.Int(i, 2), files.Str(i, 3)});
    }
    // A record with no log row keeps an empty log.
    if (PQntuples(log.res) == 1) record->log = log.Bytes(0, 0);
    return true;
  }

  bool Scan(const RecordFilter& filter, const std::function<void(const SummaryRow&)>& each,
            std::string* error) override {
    FilterSql where = MakeFilterSql(filter, true);
    Params p;
    BindFilter(p, where);
    // Only the columns a summary needs; substr keeps the first ten characters of the ISO 8601
    // start, its YYYY-MM-DD day.
    Result q(p.Exec(conn_,
                    "SELECT station, port, substr(started_at, 1, 10), result, trouble, "
                    "duration_ms FROM records" +
                        where.sql));
    if (!q.Ok()) return Fail(error);
    for (int i = 0; i < PQntuples(q.res); ++i) {
      each({q.Bytes(i, 0), q.Bytes(i, 1), q.Str(i, 2), q.Str(i, 3), q.Str(i, 4), q.Int(i, 5)});
    }
    return true;
  }

 private:
  // For statements without parameters only; on failure Fail fills error, and since Fail returns
  // false, so does Exec.
  bool Exec(const char* sql, std::string* error) {
    Result q(PQexec(conn_, sql));
    return q.Ok() || Fail(error);
  }
  // The trailing newlines of libpq's messages are stripped so each error fits on one output line.
  bool Fail(std::string* error) {
    *error = PQerrorMessage(conn_);
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }

  // Owned by this object and closed by PQfinish in the destructor.
  PGconn* conn_;
};

}  // namespace

std::unique_ptr<LineDb> ConnectLineDb(const std::string& url, std::string* error) {
  // The schema's IF NOT EXISTS notices are no news to the bench's operator.
  // These come before the URL, whose own settings override them: a line on
  // a slow network may name a longer connect_timeout.
  const char* keys[] = {"connect_timeout", "client_encoding", "options", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutSeconds, "UTF8", "-c client_min_messages=warning",
                          url.c_str(), nullptr};
  // expand_dbname set to 1 is what makes libpq read the dbname entry as a full URL or key=value
  // string.
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    *error = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
    while (!error->empty() && error->back() == '\n') error->pop_back();
    // A connection that failed to open must still be freed.
    PQfinish(conn);
    return nullptr;
  }
  auto db = std::make_unique<PostgresDb>(conn);
  // If the schema fails, db is destroyed on return, closing the connection, and error holds the
  // server's reason.
  if (!db->MakeSchema(error)) return nullptr;
  return db;
}

}  // namespace odmtool
