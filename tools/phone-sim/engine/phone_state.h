// Everything the virtual phone remembers, and its dump: a JSON document plus
// one binary file per memory (RAM, each image, the partition table).
#ifndef PHONE_SIM_PHONE_STATE_H
#define PHONE_SIM_PHONE_STATE_H

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/sparse_memory.h"
#include "wire/request_table.h"

namespace phonesim {

// One image the loader was asked to open, by OPEN_IMAGE mode. A fresh open
// (not a repeat of the mode already open) starts it over; repeated opens of
// modes 4 and 5 add header blocks, as the host sends a long header in parts.
struct ImageRecord {
  int mode = 0;
  std::vector<uint8_t> header;  // payload of OPEN_IMAGE modes 4 and 5
  SparseMemory data;            // STREAM_WRITE blocks by address
  unsigned opens = 0;
  unsigned closes = 0;
  unsigned writes = 0;
};

struct RequestLogEntry {
  double seconds = 0;  // since the phone started
  std::string mode;    // the software that received it
  std::string name;    // request name, "UNKNOWN", or "BAD_FRAME"
  int code = -1;       // first content byte, -1 for an empty run
  size_t wireLength = 0;
  std::string fault;  // fault applied, empty for none
  std::string note;   // what the phone did about it, when not the usual
  // What tells one request of its kind from the next: the OPEN_IMAGE mode,
  // the address of a CMD_WRITE or STREAM_WRITE, the ERASE_BLOCK number; -1
  // for the other requests. A resend carries the same value.
  int64_t argument = -1;
  bool answerBent = false;  // the hostile mutator changed the answer
};

struct PhoneState {
  unsigned phone = 1;  // which phone on the port (the replug cycle brings new ones)
  Mode mode = Mode::kDiag;
  Mode restartTarget = Mode::kDiag;  // while restarting

  // DIAG
  uint32_t refurbishCount = 0;
  std::vector<unsigned> diagControlModes;
  unsigned dloadCount = 0;
  // Boot downloader
  SparseMemory ram;
  unsigned ramWrites = 0;
  unsigned goCount = 0;
  uint16_t goSegment = 0;
  uint16_t goOffset = 0;
  // Loader
  unsigned helloCount = 0;
  int securityMode = -1;
  std::vector<uint8_t> partitionTable;
  unsigned partitionWrites = 0;     // tables stored
  unsigned partitionOverrides = 0;  // of them, forced by the override byte
  unsigned partitionMismatches = 0;
  std::set<uint32_t> erasedBlocks;
  unsigned eraseRequests = 0;
  std::map<int, ImageRecord> images;
  int openMode = -1;  // -1: no image open
  unsigned efsFormats = 0;
  unsigned resetCount = 0;
  // Line
  std::string device;  // the pty behind the links, "" while unplugged
  unsigned restarts = 0;
  unsigned hostOpens = 0;
  unsigned hangups = 0;
  unsigned answersWritten = 0;  // answer writes made
  uint64_t answerBytes = 0;     // bytes of those writes
  unsigned answersDropped = 0;  // answers due while no host held the port
  std::vector<RequestLogEntry> requests;
};

// The state as JSON. fileNames: write "file" members naming the binary files
// that WriteStateDump writes beside the JSON.
std::string StateToJson(const PhoneState& state, bool fileNames);

// Writes dir/state.json, dir/ram.bin, dir/partition_table.bin and for every
// image dir/image_<mode>_<name>.bin (its bytes from its lowest address, gaps
// filled with 0x00) and dir/image_<mode>_<name>_header.bin. Creates dir.
bool WriteStateDump(const PhoneState& state, const std::string& dir, std::string* error);

std::string ImageFileStem(int mode);

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_STATE_H
