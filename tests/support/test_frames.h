// Helpers for the packet-layer and image tests: hex parsing, contents made of
// a named code and hex fields, and a reference framing written independently
// of the library (bitwise CRC, plain stuffing), so that answers built here do
// not just mirror the code under test.
#ifndef ODM_TESTS_SUPPORT_TESTFRAMES_H
#define ODM_TESTS_SUPPORT_TESTFRAMES_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace odm_test {

using Bytes = std::vector<uint8_t>;

// "7E 06 4E 95 7E" -> bytes.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return out;
}

// An answer's or request's content: its code, then the fields as hex text.
inline Bytes WithCode(uint8_t byCode, const std::string& fields = "") {
  Bytes out = {byCode};
  const Bytes rest = Hex(fields);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  std::string s;
  char sz[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(sz, sizeof(sz), i == 0 ? "%02X" : " %02X", p[i]);
    s += sz;
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// CRC-16/X.25 bit by bit.
inline uint16_t ReferenceFcs(const Bytes& data) {
  uint16_t reg = 0xFFFF;
  for (uint8_t by : data) {
    reg ^= by;
    for (int i = 0; i < 8; ++i)
      reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : reg >> 1;
  }
  return static_cast<uint16_t>(~reg);
}

// Content + FCS, stuffed, between flags (the leading one optional).
inline Bytes Framed(const Bytes& content, bool bLeadingFlag = true) {
  Bytes inner = content;
  uint16_t fcs = ReferenceFcs(content);
  inner.push_back(static_cast<uint8_t>(fcs & 0xFF));
  inner.push_back(static_cast<uint8_t>(fcs >> 8));
  Bytes out;
  if (bLeadingFlag) out.push_back(0x7E);
  for (uint8_t by : inner) {
    if (by == 0x7E || by == 0x7D) {
      out.push_back(0x7D);
      out.push_back(static_cast<uint8_t>(by ^ 0x20));
    } else {
      out.push_back(by);
    }
  }
  out.push_back(0x7E);
  return out;
}

// The bytes between the flags of a stuffed frame, unstuffed.
inline Bytes Unframed(const Bytes& frame) {
  Bytes out;
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    if (frame[i] == 0x7D && i + 2 < frame.size()) {
      out.push_back(static_cast<uint8_t>(frame[++i] ^ 0x20));
    } else {
      out.push_back(frame[i]);
    }
  }
  return out;
}

}  // namespace odm_test

#endif  // ODM_TESTS_SUPPORT_TESTFRAMES_H
