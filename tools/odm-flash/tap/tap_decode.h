// What a frame on the line is: which of the phone's three protocols, the
// request or answer by the name the protocol gives it, and its fields.
// Requests are told apart by their code and layout alone (the codes of the
// boot downloader and the streaming protocol overlap only at 0x01 and 0x07,
// whose layouts differ); an answer is read in the protocol of the request it
// answers, since the answer codes overlap more.
#ifndef ODM_FLASH_TOOL_TAP_DECODE_H
#define ODM_FLASH_TOOL_TAP_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/json_lines.h"

namespace odmtool {
namespace tap {

enum class Proto { kUnknown, kDiag, kBoot, kStream };
const char* ProtoName(Proto proto);  // "DIAG", "BOOT", "STREAM", "?"

struct Decoded {
  Proto proto = Proto::kUnknown;
  std::string name;    // "CMD_WRITE", "ACK", ...; "UNKNOWN_0x42" for a code of no table
  bool known = false;  // the code is in the protocol's table
  Json fields = Json::object();
  bool failure = false;  // an answer that refuses, reports an error or is not the expected one
};

// content: code and fields, FCS removed. hint: the protocol last seen, for
// a code of no protocol.
Decoded DecodeRequest(const std::vector<uint8_t>& content, Proto hint);

// requestName: the request this answers ("" when none is known), in proto.
Decoded DecodeAnswer(const std::vector<uint8_t>& content, Proto proto,
                     const std::string& requestName);

// "AMSS", "QCSBL_IMG", ... for an OPEN_IMAGE mode; "MODE_<n>" for others.
std::string OpenModeName(int mode);

}  // namespace tap
}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TAP_DECODE_H
