// The whole state a test expects the phone to hold after a job, and the
// job's road that builds it: every request of a flashing or refurbishing job
// in order, each with what it leaves in the phone when carried out. A test
// states where its job ends and how often the phone carried out the request
// that met a fault; the expected state is built from the files, never
// copied from the phone.
#ifndef ODM_TESTS_SUPPORT_PHONEEXPECTATION_H
#define ODM_TESTS_SUPPORT_PHONEEXPECTATION_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/phone_state.h"
#include "odm_flash.h"
#include "support/objcopy_image.h"
#include "support/ref_hex.h"

struct ExpectedImage {
  std::vector<uint8_t> header;  // OPEN_IMAGE payloads of modes 4 and 5, in order
  ByteMap data;
};

struct ExpectedPhone {
  ByteMap ram;  // 24-bit addresses, as CMD_WRITE carries them
  bool go = false;
  uint16_t goSegment = 0;
  uint16_t goOffset = 0;
  std::vector<uint8_t> partitionTable;
  std::set<uint32_t> erasedBlocks;
  std::map<int, ExpectedImage> images;  // by OPEN_IMAGE mode
  uint32_t refurbishCount = 0;
  std::vector<unsigned> controlModes;
  unsigned efsFormats = 0;
  unsigned resets = 0;
  bool cefsOpen = false;  // the road's bookkeeping: CEFS opened, not yet closed
};

inline std::string DescribeBytes(const ByteMap& bytes) {
  if (bytes.empty()) {
    return "nothing";
  }
  char text[64];
  snprintf(text, sizeof(text), "%zu bytes at 0x%X..0x%X", bytes.size(), bytes.begin()->first,
           bytes.rbegin()->first);
  return text;
}

inline ByteMap BytesOf(const phonesim::SparseMemory& memory) {
  ByteMap bytes;
  for (const auto& run : memory.Runs()) {
    for (size_t i = 0; i < run.second.size(); ++i) {
      bytes[static_cast<uint32_t>(run.first + i)] = run.second[i];
    }
  }
  return bytes;
}

inline void CompareBytes(const std::string& what, const ByteMap& want, const ByteMap& got,
                         std::vector<std::string>* out) {
  if (want == got) {
    return;
  }
  std::string where;
  for (const auto& entry : want) {
    auto it = got.find(entry.first);
    if (it == got.end() || it->second != entry.second) {
      char text[48];
      snprintf(text, sizeof(text), "; first difference at 0x%X", entry.first);
      where = text;
      break;
    }
  }
  out->push_back(what + ": holds " + DescribeBytes(got) + ", want " + DescribeBytes(want) + where);
}

template <typename T>
std::string Join(const T& values) {
  std::string text = "{";
  for (const auto& v : values) {
    text += (text.size() > 1 ? "," : "") + std::to_string(v);
  }
  return text + "}";
}

inline std::string DescribeBlocks(const std::set<uint32_t>& blocks) {
  if (blocks.empty()) {
    return "none";
  }
  return std::to_string(blocks.size()) + " blocks " + std::to_string(*blocks.begin()) + ".." +
         std::to_string(*blocks.rbegin());
}

// Every difference between the expected and the phone's state, one line each.
inline std::vector<std::string> PhoneDifferences(const ExpectedPhone& want,
                                                 const phonesim::PhoneState& got) {
  std::vector<std::string> out;
  CompareBytes("RAM", want.ram, BytesOf(got.ram), &out);
  if (want.go != (got.goCount > 0) ||
      (want.go && (want.goSegment != got.goSegment || want.goOffset != got.goOffset))) {
    out.push_back("CMD_GO carried out " + std::to_string(got.goCount) + " times at " +
                  std::to_string(got.goSegment) + ":" + std::to_string(got.goOffset) +
                  (want.go ? ", want once at " + std::to_string(want.goSegment) + ":" +
                                 std::to_string(want.goOffset)
                           : ", want never"));
  }
  if (want.partitionTable != got.partitionTable) {
    out.push_back(
        "partition table: " + std::to_string(got.partitionTable.size()) + " bytes, want " +
        std::to_string(want.partitionTable.size()) +
        (want.partitionTable.size() == got.partitionTable.size() ? " (content differs)" : ""));
  }
  if (want.erasedBlocks != got.erasedBlocks) {
    out.push_back("erased: " + DescribeBlocks(got.erasedBlocks) + ", want " +
                  DescribeBlocks(want.erasedBlocks));
  }
  std::set<int> modes;
  for (const auto& entry : want.images) modes.insert(entry.first);
  for (const auto& entry : got.images) modes.insert(entry.first);
  for (int mode : modes) {
    const std::string name = "image mode " + std::to_string(mode);
    auto w = want.images.find(mode);
    auto g = got.images.find(mode);
    if (w == want.images.end()) {
      out.push_back(name + ": opened, want never opened");
      continue;
    }
    if (g == got.images.end()) {
      out.push_back(name + ": never opened");
      continue;
    }
    if (w->second.header != g->second.header) {
      out.push_back(
          name + ": header of " + std::to_string(g->second.header.size()) + " bytes, want " +
          std::to_string(w->second.header.size()) +
          (w->second.header.size() == g->second.header.size() ? " (content differs)" : ""));
    }
    CompareBytes(name, w->second.data, BytesOf(g->second.data), &out);
  }
  if (want.refurbishCount != got.refurbishCount) {
    out.push_back("refurbish count " + std::to_string(got.refurbishCount) + ", want " +
                  std::to_string(want.refurbishCount));
  }
  if (want.controlModes != got.diagControlModes) {
    out.push_back("DIAG_CONTROL_F modes " + Join(got.diagControlModes) + ", want " +
                  Join(want.controlModes));
  }
  if (want.efsFormats != got.efsFormats) {
    out.push_back("EFS formats " + std::to_string(got.efsFormats) + ", want " +
                  std::to_string(want.efsFormats));
  }
  if (want.resets != got.resetCount) {
    out.push_back("resets " + std::to_string(got.resetCount) + ", want " +
                  std::to_string(want.resets));
  }
  return out;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// One request of a job and what it leaves in the phone when carried out.
struct RoadStep {
  std::string request;  // request name as phone-sim logs it
  int occurrence = 0;   // its number among the road's requests of that name
  std::string image;    // for image blocks: the section ("AMSS"), else ""
  int block = 0;        // index of the block within that section
  // As phone-sim logs it: the OPEN_IMAGE mode, the write address, the
  // ERASE_BLOCK number; -1 for the other requests.
  int64_t argument = -1;
  std::function<void(ExpectedPhone&)> apply;
  std::string Target() const { return request + "@" + std::to_string(occurrence); }
};

struct RoadFiles {
  std::string dir;  // folder of the image set
  std::string loader = "PELLAN_key2.vdh";
  std::string image = "key2.hex";
  std::string lang = "language.hex";  // "" for none
  std::string flex = "flex.hex";      // "" for none
  uint16_t goSegment = 0x0080;        // the loader's start record, else the default
  uint16_t goOffset = 0x0000;
  bool erase = false;  // the phone reports a different partition table
  int32_t mode = ODM_MODE_INCREASE_COUNT;
};

class PhoneRoad {
 public:
  PhoneRoad(const RoadFiles& files, const TempDir& scratch) {
    if (files.mode != ODM_MODE_REFURBISH_ONLY) {
      Preparation(files, scratch);
      Images(files, scratch);
      Completion();
    }
    if (files.mode != ODM_MODE_KEEP_COUNT) {
      Add("DIAG_CONTROL_F", [](ExpectedPhone& p) { p.controlModes.push_back(1); });
      Add("DIAG_ZAN_CMD_F", [](ExpectedPhone& p) { ++p.refurbishCount; });
    }
  }

  const std::vector<RoadStep>& Steps() const { return steps_; }

  // Index of the step a fault target ("OPEN_IMAGE@3") names; -1 if none.
  int Find(const std::string& target) const {
    for (size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].Target() == target) return static_cast<int>(i);
    }
    return -1;
  }
  int FindBlock(const std::string& image, int block) const {
    for (size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].image == image && steps_[i].block == block) return static_cast<int>(i);
    }
    return -1;
  }
  int Blocks(const std::string& image) const {
    int n = 0;
    for (const RoadStep& step : steps_) n += step.image == image ? 1 : 0;
    return n;
  }

  // The state after the road's steps, step i carried out times[i] times
  // (1 when not given), up to and including step `last` (-1: all).
  ExpectedPhone FollowCounts(ExpectedPhone start, const std::map<int, int>& times,
                             int last = -1) const {
    for (size_t i = 0; i < steps_.size(); ++i) {
      const int index = static_cast<int>(i);
      if (last >= 0 && index > last) break;
      auto it = times.find(index);
      for (int n = 0; n < (it == times.end() ? 1 : it->second); ++n) steps_[i].apply(start);
    }
    return start;
  }

  // The state after the steps before `at`, step `at` carried out `times`
  // times (its effect repeated: a header appended again, the count raised
  // again; for requests whose effect does not add up, 0 or 1), and, when the
  // job went on, every later step. at < 0: the whole road.
  ExpectedPhone Follow(ExpectedPhone start, int at = -1, int times = 1, bool goesOn = true) const {
    for (size_t i = 0; i < steps_.size(); ++i) {
      const int index = static_cast<int>(i);
      if (index == at) {
        for (int n = 0; n < times; ++n) steps_[i].apply(start);
        if (!goesOn) break;
      } else {
        steps_[i].apply(start);
      }
    }
    return start;
  }

 private:
  void Add(const std::string& request, std::function<void(ExpectedPhone&)> apply,
           int64_t argument = -1, const std::string& image = "", int block = 0) {
    RoadStep step;
    step.request = request;
    step.argument = argument;
    step.occurrence = ++counts_[request];
    step.image = image;
    step.block = block;
    step.apply = std::move(apply);
    steps_.push_back(std::move(step));
  }

  // The blocks of a section, checked against objcopy's decoding.
  static std::vector<RefBlock> SectionBlocks(const std::string& fileText, int code,
                                             const TempDir& scratch) {
    const std::string text = SectionText(fileText, code);
    std::vector<RefBlock> blocks = RefBlocks(text);
    EXPECT_TRUE(RefBytes(blocks) == ObjcopyDecode(text, scratch))
        << "the test's reading of section " << code << " differs from objcopy's";
    return blocks;
  }

  void Preparation(const RoadFiles& f, const TempDir& scratch) {
    for (const char* request : {"VERSION_READ", "DIAG_DLOAD_F", "CMD_NOP", "CMD_PREQ",
                                "CMD_BATCHECK", "CMD_READ_QFUSE_MODEL_ID_REQ"}) {
      Add(request, [](ExpectedPhone&) {});
    }
    for (const RefBlock& block : SectionBlocks(ReadFile(f.dir + "/" + f.loader), 0, scratch)) {
      Add(
          "CMD_WRITE",
          [block](ExpectedPhone& p) {
            for (size_t i = 0; i < block.bytes.size(); ++i) {
              p.ram[static_cast<uint32_t>(block.address + i) & 0xFFFFFFu] = block.bytes[i];
            }
          },
          block.address & 0xFFFFFFu);
    }
    Add("CMD_GO", [f](ExpectedPhone& p) {
      p.go = true;
      p.goSegment = f.goSegment;
      p.goOffset = f.goOffset;
    });
    Add("HELLO", [](ExpectedPhone&) {});
    Add("SECURITY_MODE", [](ExpectedPhone&) {});
  }

  void Open(int mode) {
    Add(
        "OPEN_IMAGE",
        [mode](ExpectedPhone& p) {
          p.images[mode];
          p.cefsOpen = mode == phonesim::OPEN_MODE_CEFS_APP_IMG;
        },
        mode);
  }
  void Close() {
    Add("CLOSE", [](ExpectedPhone&) {});
  }
  void Stream(const std::string& image, int mode, const std::vector<RefBlock>& blocks) {
    for (size_t b = 0; b < blocks.size(); ++b) {
      const RefBlock block = blocks[b];
      Add(
          "STREAM_WRITE",
          [mode, block](ExpectedPhone& p) {
            for (size_t i = 0; i < block.bytes.size(); ++i) {
              p.images[mode].data[static_cast<uint32_t>(block.address + i)] = block.bytes[i];
            }
          },
          block.address, image, static_cast<int>(b));
    }
  }
  // Header blocks travel as OPEN_IMAGE payloads; each one the phone takes
  // is appended to the header.
  void HeaderOpens(const std::string& image, int mode, const std::vector<RefBlock>& blocks) {
    for (size_t b = 0; b < blocks.size(); ++b) {
      const std::vector<uint8_t> bytes = blocks[b].bytes;
      Add(
          "OPEN_IMAGE",
          [mode, bytes](ExpectedPhone& p) {
            std::vector<uint8_t>& header = p.images[mode].header;
            header.insert(header.end(), bytes.begin(), bytes.end());
          },
          mode, image, static_cast<int>(b));
    }
  }

  void Images(const RoadFiles& f, const TempDir& scratch) {
    const std::string main = ReadFile(f.dir + "/" + f.image);
    const std::vector<uint8_t> table = Bytes(ObjcopyDecode(SectionText(main, 1), scratch));
    const auto store = [table](ExpectedPhone& p) { p.partitionTable = table; };
    if (f.erase) {
      Add("PARTITION_TABLE", [](ExpectedPhone&) {});  // refused: the phone's differs
      for (uint32_t n = 189; n < 4096; ++n) {
        Add(
            "ERASE_BLOCK", [n](ExpectedPhone& p) { p.erasedBlocks.insert(n); }, n);
      }
    }
    Add("PARTITION_TABLE", store);
    Open(phonesim::QCSBL_HD_IMG);
    Stream("QCSBLHD", phonesim::QCSBL_HD_IMG, SectionBlocks(main, 2, scratch));
    Close();
    Open(phonesim::QCSBL_IMG);
    Stream("QCSBL", phonesim::QCSBL_IMG, SectionBlocks(main, 3, scratch));
    Close();
    HeaderOpens("OEMSBLHD", phonesim::OEMSBL_IMG, SectionBlocks(main, 4, scratch));
    Stream("OEMSBL", phonesim::OEMSBL_IMG, SectionBlocks(main, 5, scratch));
    Close();
    HeaderOpens("AMSSHD", phonesim::AMSS_IMG, SectionBlocks(main, 6, scratch));
    Stream("AMSS", phonesim::AMSS_IMG, SectionBlocks(main, 7, scratch));
    Close();
    if (!f.lang.empty()) {
      Open(phonesim::OPEN_MODE_LANGUAGE_IMG);
      Stream("LANGUAGE", phonesim::OPEN_MODE_LANGUAGE_IMG,
             SectionBlocks(ReadFile(f.dir + "/" + f.lang), 0, scratch));
      Close();
    }
    if (!f.flex.empty()) {
      const std::string flex = ReadFile(f.dir + "/" + f.flex);
      Open(phonesim::OPEN_MODE_FLEX_IMG);
      Stream("FLEX", phonesim::OPEN_MODE_FLEX_IMG, SectionBlocks(flex, 0, scratch));
      Close();
      Open(phonesim::OPEN_MODE_FLEX_FS_IMG);
      Stream("FLEX_FS", phonesim::OPEN_MODE_FLEX_FS_IMG, SectionBlocks(flex, 8, scratch));
      Close();
    }
  }

  void Completion() {
    Open(phonesim::OPEN_MODE_CEFS_APP_IMG);
    // Opening the CEFS image and closing it empty asks for an EFS format; a
    // CLOSE sent again finds nothing open.
    Add("CLOSE", [](ExpectedPhone& p) {
      p.efsFormats += p.cefsOpen ? 1 : 0;
      p.cefsOpen = false;
    });
    Add("RESET", [](ExpectedPhone& p) { ++p.resets; });
  }

  std::vector<RoadStep> steps_;
  std::map<std::string, int> counts_;
};

#endif  // ODM_TESTS_SUPPORT_PHONEEXPECTATION_H
