// Reading of the phone's Intel HEX files for the pre-flight check. It is a
// reader of its own, stricter than the library's: it verifies every record's
// checksum and syntax and notices missing end records, which the library
// passes over while flashing. Blocks are counted the way the library cuts
// them (at most 4096 bytes, a new block at every gap and address record), so
// that the transfer estimate matches what goes over the wire.
#ifndef ODM_FLASH_TOOL_HEX_INSPECT_H
#define ODM_FLASH_TOOL_HEX_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace odmtool {

constexpr size_t kMaxBlockBytes = 4096;

struct AddressRange {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
};

// A run of bytes at consecutive addresses.
struct DataChunk {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

struct HexSection {
  int code = -1;  // the ";NN" marker's value; -1 for records before any marker
  int line = 0;   // line of the marker, or of the first record
  size_t records = 0;
  size_t dataBytes = 0;
  size_t blocks = 0;
  size_t escapedBytes = 0;  // data bytes 0x7E and 0x7D, sent doubled
  bool endRecord = false;
  size_t recordsAfterEnd = 0;    // passed over by the job
  bool hasStartAddress = false;  // a type 03 record (the loader's GO address)
  uint16_t startSegment = 0;
  uint16_t startOffset = 0;
  std::vector<AddressRange> ranges;
  std::vector<int> checksumErrorLines;
  std::vector<int> syntaxErrorLines;
  std::vector<DataChunk> data;  // filled only when asked for
};

struct HexFile {
  char marker = 0;                   // first character when it is '#' or '*', else 0
  std::string markerWord;            // the word behind the marker
  bool markerLineSemicolon = false;  // a ';' on the marker line
  std::vector<HexSection> sections;
};

struct HexReadOptions {
  bool keyMarker = false;  // the file starts with '#' or '*' and a word
  bool collectData = false;
};

HexFile InspectHexText(const std::string& text, const HexReadOptions& options);

// The largest image file the check reads: 256 MiB of Intel HEX text carry
// about 100 MiB of data, hours on the 115200-baud line and far beyond any
// image of this phone, and the 32-bit Windows tool must hold it whole.
constexpr uint64_t kMaxImageFileBytes = 256ull << 20;

// Reads a whole image file. Only a regular file of at most
// kMaxImageFileBytes is read: a FIFO would wait for a writer for ever and a
// device such as /dev/zero never ends. False when the file is not read,
// with why (when given) saying what the path is instead: "is a directory,
// not a file", "is empty (0 bytes)", "cannot be opened: ...".
bool ReadWholeFile(const std::string& path, std::string& text, std::string* why = nullptr);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_HEX_INSPECT_H
