// The state as JSON, and the dump: that JSON beside one binary file per
// memory, so that what a host left in the phone can be read once it is gone.
#include "engine/phone_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace phonesim {
namespace {

using Json = nlohmann::ordered_json;

// Times in the request log to the microsecond.
double Micro(double seconds) { return std::round(seconds * 1e6) / 1e6; }

// The bytes member counts only written bytes, so with gaps it is smaller than end_address minus
// low_address; runs list each contiguous stretch by start and length, and an empty memory gives 0,
// 0, 0 and no runs.
Json MemoryJson(const SparseMemory& memory, const std::string& file) {
  Json j;
  j["low_address"] = memory.LowAddress();
  j["end_address"] = memory.EndAddress();
  j["bytes"] = memory.ByteCount();
  if (!file.empty()) j["file"] = file;
  j["runs"] = Json::array();
  for (const auto& run : memory.Runs()) {
    j["runs"].push_back({{"address", run.first}, {"length", run.second.size()}});
  }
  return j;
}

// Ranges of consecutive blocks, [first, last]: an erase sends thousands.
Json ErasedJson(const std::set<uint32_t>& blocks) {
  Json ranges = Json::array();
  for (auto it = blocks.begin(); it != blocks.end();) {
    uint32_t first = *it;
    uint32_t last = first;
    // The set is sorted, so a range ends at the first block that is not last + 1: {3, 4, 5, 9}
    // gives [[3, 5], [9, 9]].
    while (++it != blocks.end() && *it == last + 1) {
      ++last;
    }
    ranges.push_back({first, last});
  }
  return ranges;
}

Json ImagesJson(const PhoneState& state, bool fileNames) {
  Json images = Json::array();
  // The map keeps images ordered by mode, so the list comes out in ascending mode order.
  for (const auto& entry : state.images) {
    const ImageRecord& image = entry.second;
    const std::string stem = ImageFileStem(image.mode);
    Json j;
    j["mode"] = image.mode;
    j["name"] = OpenModeName(image.mode);
    j["opens"] = image.opens;
    j["closes"] = image.closes;
    j["writes"] = image.writes;
    // Only the header's length goes into the JSON; its bytes go to the header file that
    // WriteStateDump writes.
    j["header_length"] = image.header.size();
    if (fileNames) j["header_file"] = stem + "_header.bin";
    j["data"] = MemoryJson(image.data, fileNames ? stem + ".bin" : "");
    images.push_back(j);
  }
  return images;
}

Json RequestsJson(const std::vector<RequestLogEntry>& requests) {
  Json list = Json::array();
  for (const RequestLogEntry& r : requests) {
    Json j;
    j["t"] = Micro(r.seconds);
    j["mode"] = r.mode;
    j["name"] = r.name;
    j["code"] = r.code;
    j["length"] = r.wireLength;
    // An empty fault or note is left out rather than written as an empty string.
    if (!r.fault.empty()) j["fault"] = r.fault;
    if (!r.note.empty()) j["note"] = r.note;
    list.push_back(j);
  }
  return list;
}

void AddLoaderState(Json& j, const PhoneState& state, bool fileNames) {
  j["hello_count"] = state.helloCount;
  j["security_mode"] = state.securityMode;
  Json table;
  table["length"] = state.partitionTable.size();
  table["writes"] = state.partitionWrites;
  table["overrides"] = state.partitionOverrides;
  table["mismatches"] = state.partitionMismatches;
  if (fileNames) table["file"] = "partition_table.bin";
  j["partition_table"] = table;
  j["erase_requests"] = state.eraseRequests;
  j["erased_blocks"] = ErasedJson(state.erasedBlocks);
  // A negative openMode means no image is open and becomes JSON null.
  j["open_image"] = state.openMode < 0 ? Json(nullptr) : Json(state.openMode);
  j["images"] = ImagesJson(state, fileNames);
  j["efs_formats"] = state.efsFormats;
  j["reset_count"] = state.resetCount;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // An empty vector skips fwrite; fclose is evaluated first in the condition below, so the file is
  // closed even when the write fell short.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (fclose(file) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace

std::string ImageFileStem(int mode) {
  // Shared by the JSON's file names and WriteStateDump's paths, so both name the same file: mode 4
  // gives "image_4_" followed by OpenModeName(4).
  return "image_" + std::to_string(mode) + "_" + OpenModeName(mode);
}

std::string StateToJson(const PhoneState& state, bool fileNames) {
  Json j;
  j["mode"] = ModeName(state.mode);
  // restart_target appears only while the phone is restarting.
  if (state.mode == Mode::kRestarting) j["restart_target"] = ModeName(state.restartTarget);
  j["refurbish_count"] = state.refurbishCount;
  j["diag_control_modes"] = state.diagControlModes;
  j["dload_count"] = state.dloadCount;
  j["ram"] = MemoryJson(state.ram, fileNames ? "ram.bin" : "");
  j["ram_writes"] = state.ramWrites;
  j["go_count"] = state.goCount;
  j["go_segment"] = state.goSegment;
  j["go_offset"] = state.goOffset;
  AddLoaderState(j, state, fileNames);
  j["phone"] = state.phone;
  j["device"] = state.device;
  j["restarts"] = state.restarts;
  j["host_opens"] = state.hostOpens;
  j["hangups"] = state.hangups;
  j["answers_written"] = state.answersWritten;
  j["answers_dropped"] = state.answersDropped;
  // The dump that follows is one line (indent -1), keeps non-ASCII text as UTF-8, and replaces
  // invalid UTF-8 rather than throwing.
  j["requests"] = RequestsJson(state.requests);
  // A request's note or fault text may hold any bytes a hostile host sent.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool WriteStateDump(const PhoneState& state, const std::string& dir, std::string* error) {
  // An existing directory is reused, so a second dump into it overwrites the files of the first.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = dir + ": " + strerror(errno);
    return false;
  }
  const std::string json = StateToJson(state, true) + "\n";
  // Each later write runs only while ok holds, so the first failure stops the dump and its message
  // stays in error.
  bool ok = WriteFile(dir + "/state.json", std::vector<uint8_t>(json.begin(), json.end()), error);
  ok = ok && WriteFile(dir + "/ram.bin", state.ram.Flatten(), error);
  ok = ok && WriteFile(dir + "/partition_table.bin", state.partitionTable, error);
  // There are two files per image: the data flattened with gaps as 0x00, and the raw header; their
  // names match the JSON's "file" and "header_file" members.
  for (const auto& entry : state.images) {
    const std::string stem = dir + "/" + ImageFileStem(entry.first);
    ok = ok && WriteFile(stem + ".bin", entry.second.data.Flatten(), error);
    ok = ok && WriteFile(stem + "_header.bin", entry.second.header, error);
  }
  return ok;
}

}  // namespace phonesim
