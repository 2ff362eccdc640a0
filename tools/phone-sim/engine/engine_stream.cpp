// The flash loader's side of the streaming download protocol.
#include <cstring>

#include "engine/engine_internal.h"

namespace phonesim {
namespace {

constexpr char kHostMagic[] = "QCOM fast download protocol host";
constexpr char kTargetMagic[] = "QCOM fast download protocol targ";
constexpr char kFlashName[] = "HX519 NAND";

Answer HandleHello(const std::vector<uint8_t>& content, PhoneState* state) {
  const size_t magicLength = sizeof(kHostMagic) - 1;
  if (content.size() < 1 + magicLength ||
      memcmp(content.data() + 1, kHostMagic, magicLength) != 0) {
    return StreamError(1, "HELLO without the host magic");
  }
  ++state->helloCount;
  // 02, target magic, version 2, compatible version 2, largest block, flash
  // base, flash name, window size, sector count, feature bits.
  // Room for the whole answer first: GCC 12 at -O3 misjudges the bounds of
  // the copy when a range insert regrows a one-byte vector.
  std::vector<uint8_t> answer;
  answer.reserve(1 + sizeof(kTargetMagic) + 2 + 8 + sizeof(kFlashName) + 5);
  answer.push_back(STREAM_HELLO_ACK);
  answer.insert(answer.end(), kTargetMagic, kTargetMagic + sizeof(kTargetMagic) - 1);
  answer.push_back(2);
  answer.push_back(2);
  PutLe32(4096, &answer);
  PutLe32(0, &answer);
  answer.push_back(sizeof(kFlashName) - 1);
  answer.insert(answer.end(), kFlashName, kFlashName + sizeof(kFlashName) - 1);
  answer.insert(answer.end(), {0x01, 0x00, 0x00, 0x00, 0x01});
  return FramedAnswer(answer);
}

// A table that differs from the stored one is refused with status 1 unless
// the override byte forces it; a phone with no table takes the first one.
Answer HandlePartitionTable(const std::vector<uint8_t>& content, PhoneState* state) {
  if (content.size() < 2) {
    return StreamError(3, "PARTITION_TABLE without override byte");
  }
  const bool force = content[1] == 1;
  const std::vector<uint8_t> table(content.begin() + 2, content.end());
  if (!force && !state->partitionTable.empty() && table != state->partitionTable) {
    ++state->partitionMismatches;
    Answer answer = FramedAnswer({STREAM_PARTITION_TABLE_ACK, 0x01});
    answer.note = "partition table differs";
    return answer;
  }
  state->partitionTable = table;
  ++state->partitionWrites;
  state->partitionOverrides += force ? 1 : 0;
  return FramedAnswer({STREAM_PARTITION_TABLE_ACK, 0x00});
}

Answer HandleOpen(const std::vector<uint8_t>& content, PhoneState* state) {
  if (content.size() < 2) {
    return FramedAnswer({STREAM_OPENED, 0x01});
  }
  const int mode = content[1];
  const bool headerMode = mode == OEMSBL_IMG || mode == AMSS_IMG;
  ImageRecord& image = state->images[mode];
  if (!(headerMode && state->openMode == mode)) {
    const unsigned opens = image.opens;
    image = ImageRecord{};
    image.mode = mode;
    image.opens = opens + 1;
  }
  if (headerMode) {
    image.header.insert(image.header.end(), content.begin() + 2, content.end());
  }
  state->openMode = mode;
  return FramedAnswer({STREAM_OPENED, 0x00});
}

Answer HandleStreamWrite(const std::vector<uint8_t>& content, PhoneState* state) {
  if (content.size() < 5) {
    return StreamError(3, "STREAM_WRITE without address");
  }
  if (state->openMode < 0) {
    return StreamError(4, "no image open");
  }
  const uint32_t address = ReadLe32(content, 1);
  ImageRecord& image = state->images[state->openMode];
  image.data.Write(address, content.data() + 5, content.size() - 5);
  ++image.writes;
  std::vector<uint8_t> answer = {STREAM_WRITTEN};
  PutLe32(address, &answer);
  return FramedAnswer(answer);
}

uint64_t HeaderField(const std::vector<uint8_t>& header, size_t at) {
  return header[at] | (header[at + 1] << 8) | (header[at + 2] << 16) |
         (static_cast<uint64_t>(header[at + 3]) << 24);
}

// The strict loader's check: an image with a header ends where the header
// says. Headers too short to declare anything pass.
bool ShorterThanDeclared(const ImageRecord& image) {
  if ((image.mode != OEMSBL_IMG && image.mode != AMSS_IMG) || image.header.size() < 20) {
    return false;
  }
  const uint64_t declaredEnd = HeaderField(image.header, 12) + HeaderField(image.header, 16);
  return image.data.Empty() || image.data.EndAddress() < declaredEnd;
}

Answer HandleClose(PhoneState* state, const EngineSettings& settings) {
  if (settings.strictClose && state->openMode >= 0 &&
      ShorterThanDeclared(state->images[state->openMode])) {
    return StreamError(5, "image shorter than its header declares");
  }
  if (state->openMode >= 0) {
    ImageRecord& image = state->images[state->openMode];
    ++image.closes;
    // Opening the CEFS image and closing it empty is how the host asks for
    // an EFS format.
    if (state->openMode == OPEN_MODE_CEFS_APP_IMG && image.writes == 0) {
      ++state->efsFormats;
    }
  }
  state->openMode = -1;
  return FramedAnswer({STREAM_CLOSED});
}

}  // namespace

Answer HandleStreamRequest(const ReqInfo& req, const std::vector<uint8_t>& content,
                           PhoneState* state, const EngineSettings& settings) {
  switch (req.id) {
    case Req::kHello:
      return HandleHello(content, state);
    case Req::kSecurityMode:
      state->securityMode = content.size() >= 2 ? content[1] : -1;
      return FramedAnswer({STREAM_SECURITY_MODE_ACK});
    case Req::kPartitionTable:
      return HandlePartitionTable(content, state);
    case Req::kEraseBlock:
      if (content.size() != 5) {
        return StreamError(3, "ERASE_BLOCK of wrong length");
      }
      state->erasedBlocks.insert(ReadLe32(content, 1));
      ++state->eraseRequests;
      return FramedAnswer({STREAM_BLOCK_ERASED});
    case Req::kOpenImage:
      return HandleOpen(content, state);
    case Req::kStreamWrite:
      return HandleStreamWrite(content, state);
    case Req::kClose:
      return HandleClose(state, settings);
    default: {  // RESET
      ++state->resetCount;
      Answer answer = FramedAnswer({STREAM_RESET_ACK});
      answer.switchMode = true;
      answer.switchTarget = Mode::kDiag;
      answer.switchDelayMs = settings.resetRestartMs;
      return answer;
    }
  }
}

}  // namespace phonesim
