/*
 * Turns a PhoneState into JSON and writes a dump directory. StateToJson builds the top-level
 * object, and the Write* helpers add the memory, erased-block, image, loader and request parts.
 * Memory appears in the JSON only as bounds, a byte count and runs of address and length. With
 * fileNames set, the JSON names the binary files that WriteStateDump writes next to state.json.
 * Both sides take image names from ImageFileStem, so the names in the JSON match the files on
 * disk.
 */
#include "phone_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_writer.h"

namespace phonesim {
namespace {

// Runs give only the address and length of each stored stretch; the bytes themselves go to the
// named file.
void WriteMemory(JsonWriter* json, const char* key, const SparseMemory& memory,
                 const std::string& file) {
  json->BeginObject(key);
  json->Number("low_address", memory.LowAddress());
  json->Number("end_address", memory.EndAddress());
  // The braces select the uint64_t overload of Number.
  json->Number("bytes", uint64_t{memory.ByteCount()});
  // An empty file name leaves out the "file" key, which is what StateToJson and WriteImages pass
  // when fileNames is false.
  if (!file.empty()) {
    json->String("file", file);
  }
  json->BeginArray("runs");
  for (const auto& run : memory.Runs()) {
    json->BeginObject().Number("address", run.first).Number("length", uint64_t{run.second.size()});
    json->EndObject();
  }
  json->EndArray().EndObject();
}

void WriteErased(JsonWriter* json, const std::set<uint32_t>& blocks) {
  // Ranges of consecutive blocks, [first, last]: an erase sends thousands.
  json->BeginArray("erased_blocks");
  // The iterator is advanced inside the inner loop, not here. The set is sorted, so {3,4,5,9}
  // yields [3,5] and then [9,9].
  for (auto it = blocks.begin(); it != blocks.end();) {
    uint32_t first = *it;
    uint32_t last = first;
    // Stops on the first block that is not the next number, leaving the iterator at the start of
    // the next range.
    while (++it != blocks.end() && *it == last + 1) {
      ++last;
    }
    // Array items have no keys, so null is passed for each.
    json->BeginArray().Number(nullptr, uint64_t{first}).Number(nullptr, uint64_t{last}).EndArray();
  }
  json->EndArray();
}

void WriteImages(JsonWriter* json, const PhoneState& state, bool fileNames) {
  json->BeginArray("images");
  for (const auto& entry : state.images) {
    const ImageRecord& image = entry.second;
    const std::string stem = ImageFileStem(image.mode);
    json->BeginObject().Number("mode", image.mode).String("name", OpenModeName(image.mode));
    json->Number("opens", image.opens)
        .Number("closes", image.closes)
        .Number("writes", image.writes);
    json->Number("header_length", uint64_t{image.header.size()});
    if (fileNames) {
      // Headers are described only by length and this file name; their bytes are written by
      // WriteStateDump.
      json->String("header_file", stem + "_header.bin");
    }
    WriteMemory(json, "data", image.data, fileNames ? stem + ".bin" : "");
    json->EndObject();
  }
  json->EndArray();
}

void WriteRequests(JsonWriter* json, const std::vector<RequestLogEntry>& requests) {
  json->BeginArray("requests");
  for (const RequestLogEntry& r : requests) {
    json->BeginObject().Number("t", r.seconds).String("mode", r.mode).String("name", r.name);
    json->Number("code", r.code).Number("length", uint64_t{r.wireLength});
    if (!r.fault.empty()) {
      json->String("fault", r.fault);
    }
    if (!r.note.empty()) {
      json->String("note", r.note);
    }
    json->EndObject();
  }
  json->EndArray();
}

void WriteLoaderState(JsonWriter* json, const PhoneState& state, bool fileNames) {
  json->Number("hello_count", state.helloCount).Number("security_mode", state.securityMode);
  json->BeginObject("partition_table").Number("length", uint64_t{state.partitionTable.size()});
  json->Number("writes", state.partitionWrites).Number("overrides", state.partitionOverrides);
  json->Number("mismatches", state.partitionMismatches);
  if (fileNames) {
    json->String("file", "partition_table.bin");
  }
  json->EndObject();
  json->Number("erase_requests", state.eraseRequests);
  WriteErased(json, state.erasedBlocks);
  // A negative openMode means no image is open, and it is written as JSON null.
  if (state.openMode < 0) {
    json->Null("open_image");
  } else {
    json->Number("open_image", state.openMode);
  }
  WriteImages(json, state, fileNames);
  json->Number("efs_formats", state.efsFormats).Number("reset_count", state.resetCount);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // An empty vector skips fwrite, so an empty file is still created.
  const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs even after a short write, and its failure also counts because it may flush
  // buffered data.
  if (fclose(file) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace

std::string ImageFileStem(int mode) {
  // Yields "image_<mode>_<name>", which WriteStateDump extends with ".bin" and "_header.bin".
  return "image_" + std::to_string(mode) + "_" + OpenModeName(mode);
}

std::string StateToJson(const PhoneState& state, bool fileNames) {
  JsonWriter json;
  json.BeginObject().String("mode", ModeName(state.mode));
  // restart_target appears only while restarting.
  if (state.mode == Mode::kRestarting) {
    json.String("restart_target", ModeName(state.restartTarget));
  }
  json.Number("refurbish_count", uint64_t{state.refurbishCount});
  json.BeginArray("diag_control_modes");
  for (unsigned m : state.diagControlModes) {
    // unsigned goes through the inline overload that widens it to uint64_t.
    json.Number(nullptr, m);
  }
  json.EndArray().Number("dload_count", state.dloadCount);
  WriteMemory(&json, "ram", state.ram, fileNames ? "ram.bin" : "");
  json.Number("ram_writes", state.ramWrites).Number("go_count", state.goCount);
  json.Number("go_segment", unsigned{state.goSegment})
      .Number("go_offset", unsigned{state.goOffset});
  WriteLoaderState(&json, state, fileNames);
  json.String("device", state.device);
  json.Number("restarts", state.restarts).Number("host_opens", state.hostOpens);
  json.Number("hangups", state.hangups).Number("answers_written", state.answersWritten);
  json.Number("answers_dropped", state.answersDropped);
  WriteRequests(&json, state.requests);
  json.EndObject();
  return json.Text();
}

bool WriteStateDump(const PhoneState& state, const std::string& dir, std::string* error) {
  // An existing directory is accepted, and the files in it are overwritten.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = dir + ": " + strerror(errno);
    return false;
  }
  const std::string json = StateToJson(state, true) + "\n";
  bool ok = WriteFile(dir + "/state.json", std::vector<uint8_t>(json.begin(), json.end()), error);
  // The && stops writing at the first failure, so error keeps that failure's message.
  ok = ok && WriteFile(dir + "/ram.bin", state.ram.Flatten(), error);
  ok = ok && WriteFile(dir + "/partition_table.bin", state.partitionTable, error);
  for (const auto& entry : state.images) {
    const std::string stem = dir + "/" + ImageFileStem(entry.first);
    ok = ok && WriteFile(stem + ".bin", entry.second.data.Flatten(), error);
    ok = ok && WriteFile(stem + "_header.bin", entry.second.header, error);
  }
  return ok;
}

}  // namespace phonesim
