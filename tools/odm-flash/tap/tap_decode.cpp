// The tap's tables of the three protocols: request and answer names by code,
// the fields each carries, and the answer each request normally gets.
#include "tap/tap_decode.h"

#include <cstdio>
#include <cstring>

#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/protocol_names.h"

namespace odmtool {
namespace tap {
namespace {

using Bytes = std::vector<uint8_t>;

// The text that follows the code byte in HELLO requests and answers. Its length excludes the
// terminating NUL that sizeof counts.
constexpr char kHelloMagic[] = "QCOM fast download protocol host";
constexpr size_t kHelloMagicLength = sizeof(kHelloMagic) - 1;

// Codes are named as the library names them (its log and this trace then
// say the same); only the deframing and the fields are the tap's own.
const char* Named(EProtocolFamily family, uint8_t code, bool answer) {
  // Turns the library's "UNKNOWN" placeholder into nullptr, so callers can try one protocol table
  // after another.
  const char* name = answer ? AnswerCodeName(family, code) : RequestCodeName(family, code);
  return std::strcmp(name, "UNKNOWN") == 0 ? nullptr : name;
}

// The answer each request normally gets.
struct Expected {
  const char* request;
  uint8_t answer;
};
// A request absent from this table has no expected answer. An answer that is already a failure
// gains no "expected" field.
constexpr Expected kExpected[] = {{"CMD_WRITE", DLOAD_ANSWER_ACK},
                                  {"CMD_GO", DLOAD_ANSWER_ACK},
                                  {"CMD_NOP", DLOAD_ANSWER_ACK},
                                  {"CMD_PREQ", DLOAD_ANSWER_ACK},
                                  {"CMD_BATCHECK", DLOAD_ANSWER_ACK},
                                  {"CMD_READ_QFUSE_MODEL_ID_REQ", DLOAD_ANSWER_MODEL_ID},
                                  {"VERSION_READ", DLOAD_ANSWER_VERSION},
                                  {"HELLO", STREAM_ANSWER_HELLO},
                                  {"STREAM_WRITE", STREAM_ANSWER_BLOCK_WRITTEN},
                                  {"RESET", STREAM_ANSWER_RESET},
                                  {"CLOSE", STREAM_ANSWER_CLOSED},
                                  {"SECURITY_MODE", STREAM_ANSWER_SECURITY_MODE},
                                  {"PARTITION_TABLE", STREAM_ANSWER_PARTITION_TABLE},
                                  {"OPEN_IMAGE", STREAM_ANSWER_OPENED_IMAGE},
                                  {"ERASE_BLOCK", STREAM_ANSWER_BLOCK_ERASED}};

std::string Hex(uint32_t value, int digits) {
  char text[16];
  // Zero-padded to the given number of digits; for example, Hex(0x42, 2) is "0x42" and Hex(0x1F00,
  // 6) is "0x001F00".
  std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
  return text;
}

std::string HexRun(const Bytes& bytes, size_t from, size_t to) {
  std::string text;
  char pair[4];
  // Stops at the end of bytes even when to is larger, so an overlong range is harmless.
  for (size_t i = from; i < to && i < bytes.size(); ++i) {
    std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

// Big-endian and with no bounds check, so each caller tests the size first. For example, bytes 12
// 34 with a count of 2 give 0x1234.
uint32_t Be(const Bytes& b, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | b[at + i];
  return value;
}

// Little-endian: the highest-addressed byte goes in first, so bytes 34 12 give 0x1234.
uint32_t Le(const Bytes& b, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | b[at + i];
  return value;
}

// Printable text from a log or error answer, up to a NUL.
std::string TextAt(const Bytes& b, size_t at) {
  std::string text;
  for (size_t i = at; i < b.size() && b[i] != 0; ++i) {
    // Bytes outside printable ASCII become '?' so the trace line stays readable text.
    text += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '?';
  }
  return text;
}

// Tries the DIAG table first, then settles the two codes shared by boot and stream by their
// layout, then tries the boot table, then the stream table. It sets *name on every path, leaving
// nullptr when the code is unknown. The caller must pass a non-empty frame.
Proto RequestProto(const Bytes& c, const char** name) {
  const uint8_t code = c[0];
  if ((*name = Named(PROTOCOL_DIAG, code, false)) != nullptr) return Proto::kDiag;
  if (code == CMD_WRITE) {
    // HELLO (the same code) carries its magic text; CMD_WRITE its own length.
    const bool hello = c.size() >= 1 + kHelloMagicLength &&
                       std::memcmp(c.data() + 1, kHelloMagic, kHelloMagicLength) == 0;
    *name = hello ? "HELLO" : "CMD_WRITE";
    return hello ? Proto::kStream : Proto::kBoot;
  }
  if (code == CMD_PREQ) {  // and STREAM_WRITE
    // A bare one-byte frame is taken as CMD_PREQ. Anything longer is taken as STREAM_WRITE.
    const bool preq = c.size() == 1;
    *name = preq ? "CMD_PREQ" : "STREAM_WRITE";
    return preq ? Proto::kBoot : Proto::kStream;
  }
  if ((*name = Named(PROTOCOL_DLOAD, code, false)) != nullptr) return Proto::kBoot;
  if ((*name = Named(PROTOCOL_STREAM, code, false)) != nullptr) return Proto::kStream;
  return Proto::kUnknown;
}

// A field is added only when the frame is long enough for it. A short frame keeps its name but
// gets no fields.
void RequestFields(const std::string& name, const Bytes& c, Json& f) {
  const size_t n = c.size();
  if (name == "DIAG_CONTROL_F" && n >= 3) {
    f["mode"] = Le(c, 1, 2);
  } else if (name == "DIAG_ZAN_CMD_F" && n >= 2) {
    f["subcommand"] = Hex(c[1], 2);
  } else if (name == "CMD_WRITE" && n >= 6) {
    // A 3-byte big-endian address and a 2-byte length follow the code. For example, code, 00 20
    // 00, 00 04 and four data bytes give address 0x002000 and length 4. Since n = 10 = 6 + 4, no
    // data_bytes field is added.
    f["address"] = Hex(Be(c, 1, 3), 6);
    f["length"] = Be(c, 4, 2);
    // data_bytes appears only when the data actually present disagrees with the length field.
    if (n != 6 + Be(c, 4, 2)) f["data_bytes"] = n - 6;
  } else if (name == "CMD_GO" && n >= 5) {
    f["segment"] = Hex(Be(c, 1, 2), 4);
    f["offset"] = Hex(Be(c, 3, 2), 4);
  } else if (name == "CMD_BATCHECK" && n > 1) {
    f["data"] = HexRun(c, 1, n);
  } else if (name == "HELLO" && n >= 1 + kHelloMagicLength + 3) {
    f["version"] = c[1 + kHelloMagicLength];
    f["compatible"] = c[2 + kHelloMagicLength];
    f["features"] = Hex(c[3 + kHelloMagicLength], 2);
  } else if (name == "STREAM_WRITE" && n >= 5) {
    f["address"] = Hex(Le(c, 1, 4), 8);
    // The length here is derived from the frame size, after the code and the 4-byte address, not
    // read from a field.
    f["length"] = n - 5;
  } else if (name == "SECURITY_MODE" && n >= 2) {
    f["mode"] = c[1];
  } else if (name == "PARTITION_TABLE" && n >= 2) {
    f["override"] = c[1];
    f["length"] = n - 2;
  } else if (name == "OPEN_IMAGE" && n >= 2) {
    f["mode"] = c[1];
    f["image"] = OpenModeName(c[1]);
    // header_length is added only when bytes follow the mode byte.
    if (n > 2) f["header_length"] = n - 2;
  } else if (name == "ERASE_BLOCK" && n >= 5) {
    f["block"] = Le(c, 1, 4);
  }
}

void BootAnswerFields(uint8_t code, const Bytes& c, Decoded& d) {
  const size_t n = c.size();
  if (code == DLOAD_ANSWER_NAK) {
    // The reason is a 2-byte big-endian value when present, otherwise a single byte, otherwise 0.
    // Every NAK is a failure, whatever its length.
    d.fields["reason"] = n >= 3 ? Be(c, 1, 2) : (n >= 2 ? c[1] : 0);
    d.failure = true;
  } else if (code == DLOAD_ANSWER_REJECT) {
    d.failure = true;
  } else if (code == DLOAD_ANSWER_MODEL_ID && n >= 5) {
    d.fields["model_id"] = Hex(Be(c, 1, 4), 5);
  } else if (code == DLOAD_ANSWER_STATUS && n >= 3) {
    d.fields["status"] = c[2];
    d.failure = c[2] != 0;
  } else if (code == DLOAD_ANSWER_VERSION && n >= 29) {
    Json values = Json::array();
    // Reads seven little-endian words at offsets 1, 5, …, 25. The fixed bound of 29 matches the
    // length test, so any bytes beyond it are ignored.
    for (size_t at = 1; at + 4 <= 29; at += 4) values.push_back(Hex(Le(c, at, 4), 8));
    d.fields["values"] = values;
  } else if (code == DLOAD_ANSWER_BYTE && n >= 2) {
    d.fields["value"] = c[1];
  }
}

void StreamAnswerFields(uint8_t code, const Bytes& c, Decoded& d) {
  const size_t n = c.size();
  if (code == STREAM_ANSWER_BLOCK_WRITTEN && n >= 5) {
    d.fields["address"] = Hex(Le(c, 1, 4), 8);
  } else if (code == STREAM_ANSWER_HELLO && n >= 1 + kHelloMagicLength + 2) {
    d.fields["version"] = c[1 + kHelloMagicLength];
    d.fields["compatible"] = c[2 + kHelloMagicLength];
  } else if ((code == STREAM_ANSWER_PARTITION_TABLE || code == STREAM_ANSWER_OPENED_IMAGE) &&
             n >= 2) {
    d.fields["status"] = c[1];
    d.failure = c[1] != 0;
  } else if (code == STREAM_ANSWER_ERROR) {
    // The error code comes first, then text from offset 5. For a short frame, TextAt starts past
    // the end and yields "".
    if (n >= 5) d.fields["error"] = Le(c, 1, 4);
    d.fields["text"] = TextAt(c, 5);
    d.failure = true;
  } else if (code == STREAM_ANSWER_LOG) {
    d.fields["text"] = TextAt(c, 1);
    d.failure = true;
  }
}

std::string UnknownName(uint8_t code) { return "UNKNOWN_" + Hex(code, 2); }

}  // namespace

// Returns "?" for kUnknown and for any value outside the enum.
const char* ProtoName(Proto proto) {
  switch (proto) {
    case Proto::kDiag:
      return "DIAG";
    case Proto::kBoot:
      return "BOOT";
    case Proto::kStream:
      return "STREAM";
    case Proto::kUnknown:
      break;
  }
  return "?";
}

// Unlisted modes show their number; for example, 7 gives "MODE_7".
std::string OpenModeName(int mode) {
  switch (mode) {
    case 2:
      return "QCSBL_HD_IMG";
    case 3:
      return "QCSBL_IMG";
    case 4:
      return "OEMSBL";
    case 5:
      return "AMSS";
    case 10:
      return "OPEN_MODE_LANGUAGE_IMG";
    case 11:
      return "OPEN_MODE_FLEX_IMG";
    case 13:
      return "OPEN_MODE_FLEX_FS_IMG";
    case 14:
      return "OPEN_MODE_CEFS_APP_IMG";
    default:
      return "MODE_" + std::to_string(mode);
  }
}

// An empty frame returns kUnknown with an empty name. For an unknown code, the protocol last seen
// is kept as the hint so the trace line still places it, and no fields are decoded.
Decoded DecodeRequest(const std::vector<uint8_t>& content, Proto hint) {
  Decoded d;
  if (content.empty()) return d;
  const char* name = nullptr;
  d.proto = RequestProto(content, &name);
  d.known = d.proto != Proto::kUnknown;
  if (!d.known) {
    d.proto = hint;
    d.name = UnknownName(content[0]);
    return d;
  }
  d.name = name;
  RequestFields(d.name, content, d.fields);
  return d;
}

Decoded DecodeAnswer(const std::vector<uint8_t>& content, Proto proto,
                     const std::string& requestName) {
  Decoded d;
  d.proto = proto;
  if (content.empty()) return d;
  const uint8_t code = content[0];
  const char* name = nullptr;
  // Looked up in the request table because the DIAG answer echoes the request's code. An echo that
  // names a different request is a failure, unless no request is known.
  if (proto == Proto::kDiag && (name = Named(PROTOCOL_DIAG, code, false)) != nullptr) {
    // The DIAG software echoes the request's code (unframed, as a rule).
    d.name = name;
    d.known = true;
    d.failure = d.name != requestName && !requestName.empty();
    return d;
  }
  if (proto == Proto::kStream) {
    name = Named(PROTOCOL_STREAM, code, true);
    if (name != nullptr) StreamAnswerFields(code, content, d);
  } else {
    // DIAG software refuses with a boot downloader rejection; extended
    // requests are answered in the boot downloader's codes.
    name = Named(PROTOCOL_DLOAD, code, true);
    if (name != nullptr) BootAnswerFields(code, content, d);
    // A boot-coded answer is labelled BOOT even when the request was DIAG.
    if (name != nullptr && proto != Proto::kBoot) d.proto = Proto::kBoot;
  }
  d.known = name != nullptr;
  d.name = d.known ? name : UnknownName(code);
  // An answer code found in no table always counts as a failure.
  if (!d.known) d.failure = true;
  // For example, a CMD_WRITE answered by a known code other than ACK, not already a failure,
  // becomes a failure and gains "expected" set to ACK's code in hex.
  for (const Expected& e : kExpected) {
    if (requestName == e.request && code != e.answer && !d.failure) {
      d.failure = true;
      d.fields["expected"] = Hex(e.answer, 2);
    }
  }
  return d;
}

}  // namespace tap
}  // namespace odmtool
