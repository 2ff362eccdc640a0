// The phone's deframer and answer framing: flags, escapes and the FCS.
#include "wire/framing.h"

#include "wire/fcs16.h"

namespace phonesim {
namespace {

// Longer than any request the host builds (8210 bytes stuffed): past this the
// line carries garbage and the run is dropped rather than buffered forever.
constexpr size_t kMaxFrameBytes = 16384;

void PutStuffed(uint8_t byte, std::vector<uint8_t>* out) {
  if (byte == kFlag || byte == kEscape) {
    out->push_back(kEscape);
    out->push_back(static_cast<uint8_t>(byte ^ 0x20));
  } else {
    out->push_back(byte);
  }
}

}  // namespace

void RequestDeframer::Reset() {
  m_body.clear();
  m_wire = 0;
  m_leading = false;
  m_escaped = false;
}

void RequestDeframer::Finish(std::vector<RequestFrame>* out) {
  RequestFrame frame;
  frame.wireLength = m_wire;
  frame.leadingFlag = m_leading;
  if (m_body.size() >= 3 && !m_escaped) {
    frame.fcsOk = Fcs16(m_body.data(), m_body.size()) == kFcsGoodResidue;
    frame.content.assign(m_body.begin(), m_body.end() - 2);
  } else if (!m_body.empty()) {
    frame.content = m_body;
  }
  out->push_back(std::move(frame));
  Reset();
}

void RequestDeframer::Feed(const uint8_t* data, size_t count, std::vector<RequestFrame>* out) {
  for (size_t i = 0; i < count; ++i) {
    // A run of plain bytes that fits the frame goes in at once: a block of a
    // streaming write is thousands of them between two flags.
    size_t plain = i;
    while (!m_escaped && plain < count && data[plain] != kFlag && data[plain] != kEscape) {
      ++plain;
    }
    if (plain - i > 1 && m_body.size() + (plain - i) <= kMaxFrameBytes) {
      m_body.insert(m_body.end(), data + i, data + plain);
      m_wire += plain - i;
      i = plain - 1;
      continue;
    }
    const uint8_t byte = data[i];
    ++m_wire;
    if (byte == kFlag) {
      if (m_body.empty() && !m_escaped) {
        // A flag with nothing before it opens a frame (or is a spare flag).
        m_wire = 1;
        m_leading = true;
        continue;
      }
      Finish(out);
      continue;
    }
    if (m_body.size() >= kMaxFrameBytes) {
      Reset();
    }
    if (m_escaped) {
      m_body.push_back(static_cast<uint8_t>(byte ^ 0x20));
      m_escaped = false;
    } else if (byte == kEscape) {
      m_escaped = true;
    } else {
      m_body.push_back(byte);
    }
  }
}

std::vector<uint8_t> FrameAnswer(const std::vector<uint8_t>& content, AnswerStyle style,
                                 uint8_t fcsXor) {
  std::vector<uint8_t> wire;
  wire.reserve(content.size() * 2 + 6);
  if (style == AnswerStyle::kFramed) {
    wire.push_back(kFlag);
  }
  for (uint8_t byte : content) {
    PutStuffed(byte, &wire);
  }
  const uint16_t fcs = Fcs16(content.data(), content.size());
  PutStuffed(static_cast<uint8_t>(fcs & 0xFF), &wire);
  PutStuffed(static_cast<uint8_t>((fcs >> 8) ^ fcsXor), &wire);
  wire.push_back(kFlag);
  return wire;
}

}  // namespace phonesim
