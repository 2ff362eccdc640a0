// The ways the hostile mode bends an answer, picked and journalled from one
// seeded generator so that a run can be repeated.
#include "faults/hostile.h"

#include "wire/framing.h"
#include "wire/request_table.h"

namespace phonesim {
namespace {

// Codes that the host's answer tables know, so that random frames often
// reach a table row rather than only the "any other" one.
constexpr uint8_t kKnownCodes[] = {BOOT_ACK,
                                   BOOT_NAK,
                                   BOOT_PARAMS,
                                   BOOT_REJECT,
                                   STREAM_RESET_ACK,
                                   STREAM_LOG,
                                   STREAM_CLOSED,
                                   STREAM_SECURITY_MODE_ACK,
                                   STREAM_PARTITION_TABLE_ACK,
                                   STREAM_OPENED,
                                   STREAM_FLASH_ERASED,
                                   STREAM_BLOCK_ERASED,
                                   BOOT_CONTROL_ACK,
                                   BOOT_STATUS,
                                   VERSION_READ,
                                   BOOT_BYTE_VALUE};

enum class Bend {
  kFlipBits,
  kCut,
  kExtend,
  kNoiseBefore,
  kFlags,
  kRandomFrame,
  kRightCodeRandomFields,
  kDoubled,
  kCount,
};

const char* BendName(Bend bend) {
  switch (bend) {
    case Bend::kFlipBits:
      return "flip";
    case Bend::kCut:
      return "cut";
    case Bend::kExtend:
      return "extend";
    case Bend::kNoiseBefore:
      return "noise-before";
    case Bend::kFlags:
      return "flags";
    case Bend::kRandomFrame:
      return "random-frame";
    case Bend::kRightCodeRandomFields:
      return "random-fields";
    default:
      return "doubled";
  }
}

}  // namespace

HostileMutator::HostileMutator(HostileSettings settings)
    : m_settings(settings), m_rng(settings.seed) {}

std::vector<uint8_t> HostileMutator::RandomBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(m_rng());
  }
  return bytes;
}

// A frame with a valid FCS: the given code (a known or random one when
// negative), then random fields.
std::vector<uint8_t> HostileMutator::RandomFrame(const std::vector<uint8_t>& original, int code) {
  std::vector<uint8_t> content = RandomBytes(Next(40));
  if (code < 0) {
    code = Next(4) == 0 ? static_cast<uint8_t>(m_rng()) : kKnownCodes[Next(sizeof(kKnownCodes))];
  }
  content.insert(content.begin(), static_cast<uint8_t>(code));
  const bool framed = original.empty() || original.front() == kFlag;
  return FrameAnswer(content, framed ? AnswerStyle::kFramed : AnswerStyle::kDiag);
}

void HostileMutator::Mutate(const std::string& request, std::vector<uint8_t>* bytes) {
  const unsigned number = ++m_answers;
  if (number <= m_settings.spareFirst || Next(100) >= m_settings.percent) {
    return;
  }
  ++m_mutated;
  const Bend bend = static_cast<Bend>(Next(static_cast<uint32_t>(Bend::kCount)));
  std::vector<uint8_t>& b = *bytes;
  switch (bend) {
    case Bend::kFlipBits:
      for (uint32_t i = 0, n = 1 + Next(3); i < n && !b.empty(); ++i) {
        b[Next(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1u << Next(8));
      }
      break;
    case Bend::kCut:
      b.resize(b.empty() ? 0 : Next(static_cast<uint32_t>(b.size())));
      break;
    case Bend::kExtend: {
      std::vector<uint8_t> tail = RandomBytes(1 + Next(8));
      b.insert(b.end(), tail.begin(), tail.end());
      break;
    }
    case Bend::kNoiseBefore: {
      std::vector<uint8_t> noise = RandomBytes(1 + Next(8));
      b.insert(b.begin(), noise.begin(), noise.end());
      break;
    }
    case Bend::kFlags:
      b.insert(b.begin() + (b.empty() ? 0 : Next(static_cast<uint32_t>(b.size()))), 1 + Next(3),
               kFlag);
      break;
    case Bend::kRandomFrame:
      b = RandomFrame(b, -1);
      break;
    case Bend::kRightCodeRandomFields: {
      // The answer's own code (unstuffed), so the frame reaches the row the
      // host expects, with fields it does not.
      size_t at = !b.empty() && b.front() == kFlag ? 1 : 0;
      int code = -1;
      if (at < b.size()) {
        code = b[at] == kEscape && at + 1 < b.size() ? b[at + 1] ^ 0x20 : b[at];
      }
      b = RandomFrame(b, code);
      break;
    }
    default: {
      std::vector<uint8_t> copy = b;
      b.insert(b.end(), copy.begin(), copy.end());
      break;
    }
  }
  m_journal.push_back(std::to_string(number) + " " + request + " " + BendName(bend));
}

}  // namespace phonesim
