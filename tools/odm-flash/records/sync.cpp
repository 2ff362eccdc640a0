// The copy to the line database, in batches marked sent as they go, so
// that a connection lost midway re-sends at most one batch (which the line
// database then ignores by id).
#include "records/sync.h"

namespace odmtool {
namespace {

constexpr size_t kBatch = 200;

std::string Plural(int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

SyncResult SyncRecords(LocalStore& local, const std::string& url) {
  SyncResult result;
  std::unique_ptr<LineDb> line = ConnectLineDb(url, &result.error);
  while (line) {
    std::vector<Record> batch;
    if (!local.Waiting(kBatch, &batch, &result.error) || batch.empty()) break;
    std::vector<std::string> done;
    for (const Record& r : batch) {
      bool inserted = false;
      if (!line->Send(r, &inserted, &result.error)) break;
      ++(inserted ? result.sent : result.already);
      done.push_back(r.id);
    }
    if (!local.MarkSent(done, &result.error) || done.size() < batch.size()) break;
  }
  result.waiting = local.WaitingCount();
  return result;
}

std::string SyncText(const SyncResult& r) {
  std::string text = "sent " + Plural(r.sent, "record") + " to the line database";
  if (r.already > 0) text += " (" + std::to_string(r.already) + " more were there already)";
  text += "; " + std::to_string(r.waiting) + " waiting";
  if (!r.error.empty()) text = "line database: " + r.error + "\n" + text;
  return text;
}

}  // namespace odmtool
