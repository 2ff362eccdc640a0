// Intel HEX records with their checksums, and the address records a
// section's addressing asks for.
#include "image_gen/hex_writer.h"

#include <algorithm>
#include <cstdio>

namespace phonesim {

// Writes Intel HEX records into the caller's string. Section splits each run into data records of
// at most recordSize bytes that never cross a 64 KiB boundary, calling Upper before each one, and
// Upper emits an 02 or 04 record only when the upper word changes. Record formats every line with
// its checksum. m_haveUpper is reset for each Section, so each section starts with its own address
// record.
void HexWriter::Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t count) {
  char field[16];
  snprintf(field, sizeof(field), ":%02X%04X%02X", static_cast<unsigned>(count), offset, type);
  m_text->append(field);
  // The checksum is the two's complement of the byte sum of count, both offset bytes, type and
  // data. For End the sum is 1, which gives ":00000001FF".
  unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
  for (size_t i = 0; i < count; ++i) {
    snprintf(field, sizeof(field), "%02X", data[i]);
    m_text->append(field);
    sum += data[i];
  }
  // The outer mask turns a zero sum into 00 rather than 100.
  snprintf(field, sizeof(field), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  m_text->append(field);
}

void HexWriter::Upper(HexAddressing addressing, uint64_t address) {
  if (addressing == HexAddressing::kOffsetsOnly) {
    return;
  }
  // Segment records hold a paragraph number: 0x2000 reaches 0x20000.
  const uint16_t upper = addressing == HexAddressing::kLinear
                             ? static_cast<uint16_t>(address >> 16)
                             : static_cast<uint16_t>((address >> 16) << 12);
  // Repeated upper words get no new record.
  if (m_haveUpper && upper == m_upper) {
    return;
  }
  const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
  Record(addressing == HexAddressing::kLinear ? 0x04 : 0x02, 0, value, 2);
  m_haveUpper = true;
  m_upper = upper;
}

void HexWriter::Section(const SparseMemory& memory, HexAddressing addressing, size_t recordSize) {
  m_haveUpper = false;
  for (const auto& run : memory.Runs()) {
    size_t done = 0;
    while (done < run.second.size()) {
      const uint64_t address = run.first + done;
      // An address of 0xFFF0 leaves 16 bytes, so a 32-byte record is cut there and the next one
      // starts at 0x10000, after a new address record.
      const size_t toBoundary = 0x10000 - (address & 0xFFFF);
      const size_t count = std::min({recordSize, run.second.size() - done, toBoundary});
      Upper(addressing, address);
      Record(0x00, static_cast<uint16_t>(address & 0xFFFF), run.second.data() + done, count);
      done += count;
    }
  }
}

void HexWriter::StartSegment(uint16_t segment, uint16_t offset) {
  // Type 03 carries the segment, then the offset, both big-endian.
  const uint8_t value[4] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment),
                            static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
  Record(0x03, 0, value, 4);
}

void HexWriter::End() { Record(0x01, 0, nullptr, 0); }

}  // namespace phonesim
