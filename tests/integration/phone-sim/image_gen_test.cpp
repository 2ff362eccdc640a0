// The sample image set, checked against objcopy's reading of the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "image_gen/image_gen.h"
#include "phone_fixture.h"

namespace phonetest {
namespace {

using phonesim::GeneratedFile;
using phonesim::ImageSet;
using phonesim::ImageSetSizes;
using phonesim::MakeImageSet;

ImageSetSizes SmallSizes() {
  ImageSetSizes sizes;
  sizes.amss = 70000;  // crosses a 64 KiB boundary
  sizes.oemsbl = 3000;
  sizes.qcsbl = 2000;
  return sizes;
}

// The text of each section: what stands between two ';' marker lines.
std::vector<std::string> SplitSections(const std::string& text) {
  // Lines before the first marker go to element 0, which is dropped if empty. Only record lines
  // starting with ':' are kept, each with its '\r' and an added '\n'.
  std::vector<std::string> sections(1);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == ';') {
      sections.emplace_back();
    } else if (!line.empty() && line[0] == ':') {
      sections.back() += line + "\n";
    }
  }
  if (sections.front().empty()) sections.erase(sections.begin());
  return sections;
}

Bytes ObjcopyBinary(const std::string& dir, const std::string& hex) {
  const std::string in = dir + "/section.hex";
  const std::string out = dir + "/section.bin";
  std::ofstream(in, std::ios::binary) << hex;
  const std::string command = "objcopy -I ihex -O binary '" + in + "' '" + out + "'";
  // The same two file names are reused for every section. A failing command returns an empty
  // vector.
  if (system(command.c_str()) != 0) return {};
  std::ifstream bin(out, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
}

TEST(ImageGen, SameSeedAndSizesGiveTheSameFiles) {
  const ImageSet a = MakeImageSet(7, SmallSizes());
  const ImageSet b = MakeImageSet(7, SmallSizes());
  const ImageSet c = MakeImageSet(8, SmallSizes());
  ASSERT_EQ(a.files.size(), 7u);
  for (size_t i = 0; i < a.files.size(); ++i) {
    EXPECT_EQ(a.files[i].text, b.files[i].text) << a.files[i].name;
    // A different seed must change the text of every file, not just some.
    EXPECT_NE(a.files[i].text, c.files[i].text) << a.files[i].name;
  }
}

TEST(ImageGen, MarkersAndSectionsAreWhereTheHostLooks) {
  const ImageSet set = MakeImageSet(1, SmallSizes());
  EXPECT_EQ(set.File("key1.hex")->text[0], '#');
  EXPECT_EQ(set.File("key2.hex")->text[0], '*');
  EXPECT_EQ(set.File("key2_K1.hex")->text[0], '#');
  EXPECT_NE(set.File("key2_K1.hex")->text, set.File("key1.hex")->text);
  for (const char* name : {"key1.hex", "key2.hex", "key2_K1.hex"}) {
    const std::string& text = set.File(name)->text;
    size_t at = 0;
    for (const char* marker : {";01", ";02", ";03", ";04", ";05", ";06", ";07"}) {
      // Each marker is searched for from where the previous one was found, so all seven must
      // appear in order, each on its own line between CRLFs.
      at = text.find(std::string("\r\n") + marker + "\r\n", at);
      ASSERT_NE(at, std::string::npos) << name << " " << marker;
    }
  }
  EXPECT_NE(set.File("flex.hex")->text.find("\r\n;08\r\n"), std::string::npos);
  EXPECT_FALSE(set.File("PELLAN.vdh")->hasStart);
  EXPECT_TRUE(set.File("PELLAN_key2.vdh")->hasStart);
  EXPECT_EQ(set.File("key2.hex")->Section(1)->memory.ByteCount(), SmallSizes().partitionTable);
  EXPECT_EQ(set.File("key2.hex")->Section(7)->memory.ByteCount(), SmallSizes().amss);
}

TEST(ImageGen, RecordsHaveValidChecksumsAndAllAddressKinds) {
  const ImageSet set = MakeImageSet(2, SmallSizes());
  std::set<int> types;
  bool flag = false, escape = false, gap = false;
  for (const GeneratedFile& file : set.files) {
    std::istringstream in(file.text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] != ':') continue;
      if (line.back() == '\r') line.pop_back();
      const Bytes record = Hex(line.substr(1));
      unsigned sum = 0;
      for (uint8_t byte : record) sum += byte;
      EXPECT_EQ(sum & 0xFF, 0u) << file.name << ": " << line;
      // A record is a length byte, two address bytes, a type, the data and a checksum. Its size is
      // therefore the length plus 5 (16 data bytes give 21), and all its bytes must sum to 0
      // modulo 256.
      EXPECT_EQ(record.size(), record[0] + 5u) << line;
      types.insert(record[3]);
    }
    for (const auto& section : file.sections) {
      const Bytes flat = section.memory.Flatten();
      flag = flag || std::find(flat.begin(), flat.end(), 0x7E) != flat.end();
      escape = escape || std::find(flat.begin(), flat.end(), 0x7D) != flat.end();
      gap = gap || section.memory.Runs().size() > 1;
    }
  }
  // Record types 0 to 4 must each appear somewhere in the set.
  EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4}));
  // Across the whole set, some section must hold a 0x7E, some a 0x7D, and some more than one run.
  EXPECT_TRUE(flag && escape && gap);
}

TEST_F(PhoneTest, ObjcopyReadsEverySectionAsTheSetSays) {
  const ImageSet set = MakeImageSet(3, SmallSizes());
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(set, m_dir + "/set", &error)) << error;
  for (const GeneratedFile& file : set.files) {
    std::ifstream in(m_dir + "/set/" + file.name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The written file must be byte-identical to the generated text before its sections are
    // compared.
    ASSERT_EQ(text, file.text);
    const std::vector<std::string> sections = SplitSections(text);
    ASSERT_EQ(sections.size(), file.sections.size()) << file.name;
    for (size_t i = 0; i < sections.size(); ++i) {
      SCOPED_TRACE(file.name + " section " + std::to_string(file.sections[i].code));
      // objcopy's binary for each section must equal what Flatten returns for that section.
      EXPECT_EQ(ObjcopyBinary(m_dir, sections[i]), file.sections[i].memory.Flatten());
    }
  }
}

}  // namespace
}  // namespace phonetest
