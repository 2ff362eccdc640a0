// SHA-256 (FIPS 180-4), small and portable: the tool needs it for a few
// image files per job, and no crypto library is worth a dependency here.
#include "records/sha256.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace odmtool {
namespace {

// The 64 round constants, one for each round of Compress.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n is always between 2 and 25 here, so neither shift reaches 32.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Sha256 {
 public:
  // Fills the 64-byte block and compresses it each time it is full, carrying any rest over; total_
  // counts every byte, padding included, which is why Hex reads it before it pads.
  void Add(const unsigned char* data, size_t n) {
    total_ += n;
    while (n > 0) {
      size_t take = std::min(n, size_t{64} - used_);
      std::copy(data, data + take, block_.begin() + used_);
      used_ += take;
      data += take;
      n -= take;
      if (used_ == 64) Compress();
    }
  }

  // Pads the state, so it is called only once for each object. With "abc": 0x80 goes at byte 3,
  // zeros run to byte 55, and 24 (the bit count) fills the last 8 bytes; if 0x80 leaves 56 or more
  // bytes used, the zeros run on into a new block.
  std::string Hex() {
    uint64_t bits = total_ * 8;
    unsigned char pad = 0x80;
    Add(&pad, 1);
    unsigned char zero = 0;
    while (used_ != 56) Add(&zero, 1);
    for (int i = 7; i >= 0; --i) {
      unsigned char b = static_cast<unsigned char>(bits >> (i * 8));
      Add(&b, 1);
    }
    std::string hex;
    char part[9];
    for (uint32_t word : h_) {
      std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(word));
      hex += part;
    }
    return hex;
  }

 private:
  void Compress() {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Each block is read as sixteen big-endian 32-bit words.
      w[i] = uint32_t{block_[i * 4]} << 24 | uint32_t{block_[i * 4 + 1]} << 16 |
             uint32_t{block_[i * 4 + 2]} << 8 | block_[i * 4 + 3];
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::copy(h_.begin(), h_.end(), v);
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = v[7] + (Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25)) +
                    ((v[4] & v[5]) ^ (~v[4] & v[6])) + kK[i] + w[i];
      uint32_t t2 = (Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22)) +
                    ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
      // Moving v down by one place sets up the eight working words for the next round; then v[4]
      // and v[0] take their new values.
      for (int j = 7; j > 0; --j) v[j] = v[j - 1];
      v[4] += t1;
      v[0] = t1 + t2;
    }
    // The block's result is added into the hash, and the block starts empty again.
    for (int i = 0; i < 8; ++i) h_[i] += v[i];
    used_ = 0;
  }

  std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<unsigned char, 64> block_{};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  Sha256 h;
  h.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return h.Hex();
}

bool HashFile(const std::string& path, int64_t* size, std::string* hex) {
  // Regular files only, looked at without opening: a FIFO given as an
  // image would block the open for ever, a device would never end.
  std::error_code ec;
  // The error_code form does not throw: a missing path or a path that cannot be read gives false.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 h;
  std::vector<char> buffer(1 << 16);
  int64_t total = 0;
  // The last read hits end of file and returns false, but it may still have filled part of the
  // buffer, hence the gcount test; a 70000-byte file reads 65536 bytes, then 4464.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    h.Add(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(in.gcount()));
    total += in.gcount();
  }
  // bad() tells a real read error from the normal end of file; on any false, size and hex are left
  // as they were.
  if (in.bad()) return false;
  *size = total;
  *hex = h.Hex();
  return true;
}

}  // namespace odmtool
