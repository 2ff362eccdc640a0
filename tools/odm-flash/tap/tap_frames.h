// The tap's own deframer: cuts the bytes seen on one direction of the line
// into frames and runs that form none. It is written apart from the
// library's and the phone's deframers on purpose: a framing fault on either
// side must show up here instead of being repeated.
//
// A frame is the run of bytes up to a 0x7E flag, after any leading flags
// (DIAG frames have none); 0x7D escapes the next byte (XOR 0x20). A frame is
// intact when the CRC over its unstuffed content and FCS gives the good-frame
// residue. Bytes that end in no flag are cut off as undecoded when the line
// has been quiet for a while (a cut answer), and noise glued in front of an
// intact frame is split off from it.
#ifndef ODM_FLASH_TOOL_TAP_FRAMES_H
#define ODM_FLASH_TOOL_TAP_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace odmtool {
namespace tap {

enum class Dir { kToPhone, kToHost };

// One run cut from the line.
struct Chunk {
  Dir dir = Dir::kToPhone;
  double t = 0;                  // seconds since the tap started, when its last byte came
  std::vector<uint8_t> wire;     // as on the line: flags, escapes and FCS included
  std::vector<uint8_t> content;  // frames: unstuffed, FCS removed
  bool frame = false;            // false: bytes that form no frame
  bool fcsOk = false;
  bool leadingFlag = false;
};

class LineDeframer {
 public:
  explicit LineDeframer(Dir dir) : dir_(dir) {}
  // Appends every run that these bytes complete to out.
  void Feed(const uint8_t* data, size_t count, double t, std::vector<Chunk>* out);
  // Bytes still waiting for their closing flag since before now - quiet
  // seconds are cut off as undecoded.
  void CutIfQuiet(double now, double quiet, std::vector<Chunk>* out);
  // Cuts whatever is waiting (the line closed).
  void Cut(double t, std::vector<Chunk>* out);
  bool Waiting() const { return !wire_.empty(); }
  double LastByteTime() const { return last_; }

 private:
  void Finish(double t, std::vector<Chunk>* out);

  Dir dir_;
  std::vector<uint8_t> wire_;  // since the end of the last run
  size_t leadingFlags_ = 0;    // flags at the start of wire_
  double last_ = 0;
};

// Unstuffs body (the bytes between the flags); false for an escape at its end.
bool Unstuff(const uint8_t* body, size_t count, std::vector<uint8_t>* out);

}  // namespace tap
}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_FRAMES_H
