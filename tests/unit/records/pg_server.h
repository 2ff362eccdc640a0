// A throwaway PostgreSQL server for tests: Debian's postgresql 15 started in
// a temporary folder on a Unix socket only (no network port), as the
// unprivileged postgres user (the server refuses to run as root), with one
// database; stopped and removed when the object dies. Also used by the
// line database's benchmark.
#ifndef ODM_TESTS_UNIT_RECORDS_PG_SERVER_H
#define ODM_TESTS_UNIT_RECORDS_PG_SERVER_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace records_test {

class PgServer {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

  // Why no server can run here; "" when one can.
  static std::string Missing() {
    if (access((std::string(kBin) + "/initdb").c_str(), X_OK) != 0) {
      return "PostgreSQL 15 is not installed (scripts/setup.sh --tests)";
    }
    if (geteuid() != 0) return "starting a server as the postgres user needs root";
    return "";
  }

  PgServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "odm-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);  // the postgres user reaches its socket and data through it
    port_ = 20000 + getpid() % 20000;
    Sh("mkdir -p " + dir_ + "/data " + dir_ + "/sock && chown postgres " + dir_ + "/data " + dir_ +
       "/sock");
    ok_ = As("initdb -D " + dir_ + "/data -A trust >/dev/null") && Start() &&
          As("createdb -h " + dir_ + "/sock -p " + std::to_string(port_) + " odm");
  }
  ~PgServer() {
    Stop();
    if (!dir_.empty()) Sh("rm -rf " + dir_);
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  bool ok() const { return ok_; }
  std::string Url() const {
    // The tools under test run on a clock sped up 20 times, which would cut
    // the connect time-out to a fraction of a second on a busy machine.
    return "postgresql:///odm?host=" + dir_ + "/sock&port=" + std::to_string(port_) +
           "&user=postgres&connect_timeout=60";
  }
  bool Start() {
    running_ = As("pg_ctl -D " + dir_ + "/data -l " + dir_ + "/data/server.log -o \"-k " + dir_ +
                  "/sock -p " + std::to_string(port_) + " -c listen_addresses=''\" -w start");
    return running_;
  }
  bool Stop() {
    if (!running_) return true;
    running_ = false;
    return As("pg_ctl -D " + dir_ + "/data -m fast -w stop");
  }

 private:
  static bool Sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  static bool As(const std::string& command) {
    return Sh("runuser -u postgres -- " + std::string(kBin) + "/" + command);
  }

  std::string dir_;
  int port_ = 0;
  bool ok_ = false;
  bool running_ = false;
};

}  // namespace records_test

#endif  // ODM_TESTS_UNIT_RECORDS_PG_SERVER_H
