// JSON Lines events: texts made valid UTF-8, their exact bytes kept beside them.
#include "output/json_lines.h"

#include <cmath>

namespace odmtool {
namespace {

// Length of the valid UTF-8 sequence at bytes[at], or 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t SequenceLength(const std::string& bytes, size_t at) {
  auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    size_t length = SequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string LossyUtf8(const std::string& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = SequenceLength(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += at + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    out += at + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

void PutText(Json& object, const std::string& key, const std::string& text) {
  if (IsValidUtf8(text)) {
    object[key] = text;
    return;
  }
  object[key] = LossyUtf8(text);
  object[key + "_base64"] = Base64(text);
}

std::string JsonLine(const Json& object) {
  // Every text went through PutText; the replace handler only guards
  // against a field that did not, so that a line is never broken.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

double JsonSeconds(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace odmtool
