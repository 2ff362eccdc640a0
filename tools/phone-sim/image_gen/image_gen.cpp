// The sample files built from a seed: each section's bytes and address
// layout, the headers that declare their images, and the files on disk.
#include "image_gen/image_gen.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace phonesim {
namespace {

struct SectionPlan {
  int code;
  uint64_t base;
  size_t size;
  HexAddressing addressing;
};

// xorshift32: small, fixed across platforms and library versions.
class Random {
 public:
  explicit Random(uint32_t seed) : m_x(seed * 2654435761U ^ 0x9E3779B9U) {
    if (m_x == 0) m_x = 1;
  }
  uint8_t Byte() {
    m_x ^= m_x << 13;
    m_x ^= m_x >> 17;
    m_x ^= m_x << 5;
    return static_cast<uint8_t>(m_x >> 11);
  }

 private:
  uint32_t m_x;
};

// Bytes for one section: random, with the framing's flag and escape bytes
// planted at the start and every 97 bytes so that stuffing is always tested.
// Sections of 64 bytes or more leave a gap of 0x30 bytes in their middle.
SparseMemory MakeSectionBytes(uint32_t seed, const SectionPlan& plan) {
  Random random(seed);
  std::vector<uint8_t> bytes(plan.size);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = random.Byte();
    if (i % 97 == 0) bytes[i] = 0x7E;
    if (i % 97 == 1) bytes[i] = 0x7D;
  }
  SparseMemory memory;
  // Tables and headers travel as one payload each: no gap in them.
  const bool header = plan.code == 1 || plan.code == 2 || plan.code == 4 || plan.code == 6;
  const bool gap = plan.size >= 64 && !header;
  const size_t half = gap ? plan.size / 2 : plan.size;
  memory.Write(plan.base, bytes.data(), half);
  memory.Write(plan.base + half + 0x30, bytes.data() + half, plan.size - half);
  return memory;
}

GeneratedSection EmitMemory(SparseMemory memory, const SectionPlan& plan, HexWriter* writer) {
  GeneratedSection section;
  section.code = plan.code;
  section.addressing = plan.addressing;
  section.memory = std::move(memory);
  writer->Section(section.memory, plan.addressing, plan.code % 2 == 0 ? 16 : 32);
  writer->End();
  return section;
}

GeneratedSection EmitSection(uint32_t seed, const SectionPlan& plan, HexWriter* writer) {
  return EmitMemory(MakeSectionBytes(seed, plan), plan, writer);
}

// A header declares where its image goes and how long it is, as the
// chipset's image headers do: the destination at byte 12 and the image size
// (from the destination to the image's last byte) at byte 16, both 32-bit
// little-endian. Headers shorter than 20 bytes declare nothing.
void DeclareImage(const SparseMemory& image, SparseMemory* header) {
  if (header->ByteCount() < 20 || image.Empty()) return;
  std::vector<uint8_t> bytes = header->Flatten();
  const uint64_t dest = image.LowAddress();
  const uint64_t size = image.EndAddress() - dest;
  for (int i = 0; i < 4; ++i) {
    bytes[12 + i] = static_cast<uint8_t>(dest >> (8 * i));
    bytes[16 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  const uint64_t base = header->LowAddress();
  header->Clear();
  header->Write(base, bytes);
}

GeneratedFile MainImage(const std::string& name, char marker, uint32_t seed,
                        const ImageSetSizes& sizes) {
  const SectionPlan plans[] = {
      {1, 0x0000, sizes.partitionTable, HexAddressing::kOffsetsOnly},
      {2, 0x0000, sizes.qcsblHeader, HexAddressing::kSegment},
      {3, 0x00000000, sizes.qcsbl, HexAddressing::kLinear},
      {4, 0x0000, sizes.oemsblHeader, HexAddressing::kSegment},
      {5, 0x00020000, sizes.oemsbl, HexAddressing::kSegment},
      {6, 0x0000, sizes.amssHeader, HexAddressing::kLinear},
      {7, 0x00100000, sizes.amss, HexAddressing::kLinear},
  };
  GeneratedFile file;
  file.name = name;
  HexWriter writer(&file.text);
  writer.Line(std::string(1, marker) + (marker == '#' ? "HX519_KEY1_" : "HX519_KEY2_") +
              std::to_string(seed));
  SparseMemory memories[7];
  for (int i = 0; i < 7; ++i) {
    memories[i] = MakeSectionBytes(seed * 31 + static_cast<uint32_t>(plans[i].code), plans[i]);
  }
  for (int header : {1, 3, 5}) {  // QCSBLHD, OEMSBLHD, AMSSHD before their images
    DeclareImage(memories[header + 1], &memories[header]);
  }
  for (int i = 0; i < 7; ++i) {
    char line[8];
    snprintf(line, sizeof(line), ";%02d", plans[i].code);
    writer.Line(line);
    file.sections.push_back(EmitMemory(memories[i], plans[i], &writer));
  }
  return file;
}

GeneratedFile Loader(const std::string& name, uint32_t seed, size_t size, bool key2) {
  GeneratedFile file;
  file.name = name;
  HexWriter writer(&file.text);
  const SectionPlan plan = {0, key2 ? 0x00008000u : 0x00800000u, size,
                            key2 ? HexAddressing::kSegment : HexAddressing::kLinear};
  GeneratedSection section;
  section.addressing = plan.addressing;
  section.memory = MakeSectionBytes(seed, SectionPlan{3, plan.base, size, plan.addressing});
  writer.Section(section.memory, plan.addressing, 32);
  if (key2) {
    // Only the KEY2 loader names its entry point; the KEY1 one relies on the
    // host's default 0080:0000.
    file.hasStart = true;
    file.startSegment = 0x0800;
    file.startOffset = 0x0010;
    writer.StartSegment(file.startSegment, file.startOffset);
  }
  writer.End();
  file.sections.push_back(std::move(section));
  return file;
}

GeneratedFile PlainImage(const std::string& name, uint32_t seed, const SectionPlan& plan,
                         const SectionPlan* trailer) {
  GeneratedFile file;
  file.name = name;
  HexWriter writer(&file.text);
  file.sections.push_back(EmitSection(seed, plan, &writer));
  if (trailer != nullptr) {
    writer.Line(";08");
    file.sections.push_back(EmitSection(seed + 1, *trailer, &writer));
  }
  return file;
}

}  // namespace

const GeneratedSection* GeneratedFile::Section(int code) const {
  for (const GeneratedSection& section : sections) {
    if (section.code == code) return &section;
  }
  return nullptr;
}

const GeneratedFile* ImageSet::File(const std::string& name) const {
  for (const GeneratedFile& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

ImageSet MakeImageSet(uint32_t seed, const ImageSetSizes& sizes) {
  ImageSet set;
  set.files.push_back(Loader("PELLAN.vdh", seed * 7 + 1, sizes.loader, false));
  set.files.push_back(Loader("PELLAN_key2.vdh", seed * 7 + 2, sizes.loader, true));
  set.files.push_back(MainImage("key1.hex", '#', seed * 7 + 3, sizes));
  set.files.push_back(MainImage("key2.hex", '*', seed * 7 + 4, sizes));
  set.files.push_back(MainImage("key2_K1.hex", '#', seed * 7 + 5, sizes));
  const SectionPlan language = {0, 0x00300000, sizes.language, HexAddressing::kLinear};
  set.files.push_back(PlainImage("language.hex", seed * 7 + 6, language, nullptr));
  const SectionPlan flex = {0, 0x00040000, sizes.flex, HexAddressing::kSegment};
  const SectionPlan flexFs = {8, 0x00500000, sizes.flexFs, HexAddressing::kLinear};
  set.files.push_back(PlainImage("flex.hex", seed * 7 + 8, flex, &flexFs));
  return set;
}

bool WriteImageSet(const ImageSet& set, const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = dir + ": " + strerror(errno);
    return false;
  }
  for (const GeneratedFile& file : set.files) {
    const std::string path = dir + "/" + file.name;
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
      *error = path + ": " + strerror(errno);
      return false;
    }
    const bool ok = fwrite(file.text.data(), 1, file.text.size(), out) == file.text.size();
    if (fclose(out) != 0 || !ok) {
      *error = path + ": write failed";
      return false;
    }
  }
  return true;
}

}  // namespace phonesim
