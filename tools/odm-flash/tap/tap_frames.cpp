// The tap's deframer: flags, escapes and the FCS test over the bytes of one
// direction, and the split of noise from an intact frame behind it.
#include "tap/tap_frames.h"

#include "protocol/crc.h"

namespace odmtool {
namespace tap {
namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
// Smallest frame: a code and the two FCS bytes.
constexpr size_t kMinFrame = 3;
// Noise is searched for in front of runs up to this long: answers are short,
// and a search over a 4 KB request would cost more than the relay may.
constexpr size_t kResyncLimit = 512;

// The unstuffed body as content and FCS verdict; false when it is no frame
// at all (too short, or an escape at its end).
bool Check(const uint8_t* body, size_t count, std::vector<uint8_t>* content, bool* fcsOk) {
  if (!Unstuff(body, count, content) || content->size() < kMinFrame) return false;
  *fcsOk = ComputeCrc(content->data(), content->size()) == CRC_GOOD_RESIDUE;
  content->resize(content->size() - 2);
  return true;
}

Chunk Undecoded(Dir dir, double t, const uint8_t* begin, const uint8_t* end) {
  Chunk chunk;
  chunk.dir = dir;
  chunk.t = t;
  chunk.wire.assign(begin, end);
  return chunk;
}

}  // namespace

bool Unstuff(const uint8_t* body, size_t count, std::vector<uint8_t>* out) {
  out->clear();
  out->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (body[i] != kEscape) {
      out->push_back(body[i]);
    } else if (i + 1 < count) {
      out->push_back(static_cast<uint8_t>(body[++i] ^ 0x20));
    } else {
      return false;
    }
  }
  return true;
}

void LineDeframer::Feed(const uint8_t* data, size_t count, double t, std::vector<Chunk>* out) {
  if (count > 0) last_ = t;
  for (size_t i = 0; i < count; ++i) {
    wire_.push_back(data[i]);
    if (data[i] != kFlag) continue;
    if (wire_.size() == leadingFlags_ + 1) {
      ++leadingFlags_;  // a leading flag, or the line idling on flags
    } else {
      Finish(t, out);
    }
  }
}

void LineDeframer::CutIfQuiet(double now, double quiet, std::vector<Chunk>* out) {
  if (!wire_.empty() && now - last_ >= quiet) Cut(now, out);
}

void LineDeframer::Cut(double t, std::vector<Chunk>* out) {
  if (wire_.empty()) return;
  out->push_back(Undecoded(dir_, t, wire_.data(), wire_.data() + wire_.size()));
  wire_.clear();
  leadingFlags_ = 0;
}

// wire_ holds leading flags, a body and the closing flag.
void LineDeframer::Finish(double t, std::vector<Chunk>* out) {
  const uint8_t* body = wire_.data() + leadingFlags_;
  const size_t bodyLength = wire_.size() - leadingFlags_ - 1;
  Chunk chunk;
  chunk.dir = dir_;
  chunk.t = t;
  chunk.leadingFlag = leadingFlags_ > 0;
  chunk.frame = Check(body, bodyLength, &chunk.content, &chunk.fcsOk);
  if (chunk.frame && !chunk.fcsOk && bodyLength <= kResyncLimit) {
    // Noise or a cut answer in front of an intact frame: find where the
    // intact frame starts (never behind an escape byte).
    for (size_t at = 1; at + kMinFrame <= bodyLength; ++at) {
      if (body[at - 1] == kEscape) continue;
      std::vector<uint8_t> content;
      bool ok = false;
      if (Check(body + at, bodyLength - at, &content, &ok) && ok) {
        out->push_back(Undecoded(dir_, t, wire_.data(), body + at));
        const uint8_t* end = wire_.data() + wire_.size();
        chunk.wire.assign(body + at, end);
        chunk.content = std::move(content);
        chunk.fcsOk = true;
        chunk.leadingFlag = false;
        out->push_back(std::move(chunk));
        wire_.clear();
        leadingFlags_ = 0;
        return;
      }
    }
  }
  chunk.wire = wire_;
  out->push_back(std::move(chunk));
  wire_.clear();
  leadingFlags_ = 0;
}

}  // namespace tap
}  // namespace odmtool
