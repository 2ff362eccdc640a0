// Intel HEX text for the sample image set: records with valid checksums,
// CRLF line ends, the address records each section asks for.
#ifndef PHONE_SIM_HEX_WRITER_H
#define PHONE_SIM_HEX_WRITER_H

#include <cstdint>
#include <string>

#include "engine/sparse_memory.h"

namespace phonesim {

// How a section's addresses are written: data records only (all below
// 64 KiB), extended segment address records (02, addresses below 1 MiB) or
// extended linear address records (04).
enum class HexAddressing { kOffsetsOnly, kSegment, kLinear };

class HexWriter {
 public:
  explicit HexWriter(std::string* text) : m_text(text) {}

  // Data records of at most recordSize bytes, never across a 64 KiB
  // boundary, with an address record whenever the upper word changes (and
  // one first, for the segment and linear kinds).
  void Section(const SparseMemory& memory, HexAddressing addressing, size_t recordSize);
  void StartSegment(uint16_t segment, uint16_t offset);  // type 03
  void End();                                            // type 01
  void Line(const std::string& text) { m_text->append(text + "\r\n"); }

 private:
  void Record(uint8_t type, uint16_t offset, const uint8_t* data, size_t count);
  void Upper(HexAddressing addressing, uint64_t address);

  std::string* m_text;
  bool m_haveUpper = false;
  uint16_t m_upper = 0;
};

}  // namespace phonesim

#endif  // PHONE_SIM_HEX_WRITER_H
