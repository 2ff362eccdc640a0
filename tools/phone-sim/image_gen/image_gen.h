// The sample image set: loader and image files in the layouts the host
// reads, made from a seed and sizes (the same inputs give the same bytes),
// with what each of their sections holds, so tests can compare a flashed
// phone's memory against it.
//
// Files: PELLAN.vdh (KEY1 loader: linear addresses, no start record) and
// PELLAN_key2.vdh (KEY2 loader: segment addresses and a start segment record);
// key1.hex ('#', KEY1) and key2.hex ('*', KEY2), each with the seven sections
// ;01 to ;07; key2_K1.hex, the KEY1 sibling the host looks for beside a KEY2
// image; language.hex; flex.hex with a FLEX_FS section behind ;08. Section
// data hold 0x7E and 0x7D bytes; the large sections have a gap, and the
// sections use data-only records, 02 and 04 address records in turn. The
// QCSBL, OEMSBL and AMSS headers declare their image's destination (byte 12)
// and size (byte 16, from the destination to the last byte), 32-bit
// little-endian, as the chipset's image headers do.
#ifndef PHONE_SIM_IMAGE_GEN_H
#define PHONE_SIM_IMAGE_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sparse_memory.h"
#include "image_gen/hex_writer.h"

namespace phonesim {

struct ImageSetSizes {
  size_t loader = 6000;
  size_t partitionTable = 256;  // sent in one PARTITION_TABLE request: keep <= 4096
  size_t qcsblHeader = 40;
  size_t qcsbl = 10000;
  size_t oemsblHeader = 40;  // headers go out as OPEN_IMAGE payload: keep <= 4096
  size_t oemsbl = 20000;
  size_t amssHeader = 40;
  size_t amss = 100000;
  size_t language = 20000;
  size_t flex = 15000;
  size_t flexFs = 12000;
};

struct GeneratedSection {
  int code = 0;  // section marker code; 0 for a file without markers
  HexAddressing addressing = HexAddressing::kOffsetsOnly;
  SparseMemory memory;  // the section's bytes by address
};

struct GeneratedFile {
  std::string name;  // file name within the set's folder
  std::string text;  // the Intel HEX text as written
  std::vector<GeneratedSection> sections;
  bool hasStart = false;  // loaders: a start segment address record
  uint16_t startSegment = 0x0080;
  uint16_t startOffset = 0x0000;

  const GeneratedSection* Section(int code) const;
};

struct ImageSet {
  std::vector<GeneratedFile> files;
  const GeneratedFile* File(const std::string& name) const;
};

// The whole set in memory; no file is touched.
ImageSet MakeImageSet(uint32_t seed, const ImageSetSizes& sizes);

// Writes every file of the set into dir (created when missing).
bool WriteImageSet(const ImageSet& set, const std::string& dir, std::string* error);

}  // namespace phonesim

#endif  // PHONE_SIM_IMAGE_GEN_H
