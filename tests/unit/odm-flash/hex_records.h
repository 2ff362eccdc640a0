// Hand-made Intel HEX records for the walk cases that no converter writes
// (gaps, address records inside a run, start records).
#ifndef ODM_TESTS_UNIT_ODM_FLASH_HEX_RECORDS_H
#define ODM_TESTS_UNIT_ODM_FLASH_HEX_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string HexRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  char field[16];
  std::snprintf(field, sizeof(field), ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                type);
  std::string line = field;
  for (uint8_t b : data) {
    std::snprintf(field, sizeof(field), "%02X", b);
    line += field;
    sum += b;
  }
  std::snprintf(field, sizeof(field), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return line + field;
}

inline std::string DataRecord(uint16_t offset, size_t count, uint8_t fill = 0x11) {
  return HexRecord(0, offset, std::vector<uint8_t>(count, fill));
}

inline std::string UpperRecord(uint8_t type, uint16_t word) {
  return HexRecord(type, 0, {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

inline std::string EndRecord() { return HexRecord(1, 0, {}); }

// Records of `count` bytes each from offset 0 up, `total` bytes in all.
inline std::string DataRun(uint16_t offset, size_t total, size_t count = 16) {
  std::string out;
  for (size_t done = 0; done < total; done += count) {
    out += DataRecord(static_cast<uint16_t>(offset + done), count);
  }
  return out;
}

#endif  // ODM_TESTS_UNIT_ODM_FLASH_HEX_RECORDS_H
