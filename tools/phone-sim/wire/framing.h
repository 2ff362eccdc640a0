// The phone's side of the HDLC-like framing: cutting the host's byte stream
// into request frames, and framing answers. Written from the phone's side on
// purpose: it shares nothing with the host library but the CRC function.
//
// Host requests arrive with or without a leading 0x7E (the DIAG requests
// have none) and always end in 0x7E; between the flags 0x7D escapes the next
// byte (XOR 0x20). A frame is intact when the CRC over its unstuffed content
// and FCS gives the good-frame residue.
#ifndef PHONE_SIM_FRAMING_H
#define PHONE_SIM_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace phonesim {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;

struct RequestFrame {
  std::vector<uint8_t> content;  // code and fields, FCS removed (empty for a runt)
  size_t wireLength = 0;         // bytes it took on the line, flags included
  bool leadingFlag = false;
  bool fcsOk = false;  // false also for a runt (fewer than 3 bytes) or a bad escape
};

// Incremental deframer: feed it whatever the port delivered.
class RequestDeframer {
 public:
  // Appends every frame completed by these bytes to out.
  void Feed(const uint8_t* data, size_t count, std::vector<RequestFrame>* out);
  // Forgets a half-received frame (the line was dropped or the phone rebooted).
  void Reset();

 private:
  void Finish(std::vector<RequestFrame>* out);

  std::vector<uint8_t> m_body;  // unstuffed bytes since the last flag
  size_t m_wire = 0;
  bool m_leading = false;
  bool m_escaped = false;
};

// Answer framing. kFramed answers start with a flag (boot downloader,
// streaming and extended answers); kDiag answers do not, as the DIAG software
// echoes. Both stuff between the flags. fcsXor corrupts the FCS's high byte
// (0 for a good frame).
enum class AnswerStyle { kFramed, kDiag };
std::vector<uint8_t> FrameAnswer(const std::vector<uint8_t>& content, AnswerStyle style,
                                 uint8_t fcsXor = 0);

}  // namespace phonesim

#endif  // PHONE_SIM_FRAMING_H
