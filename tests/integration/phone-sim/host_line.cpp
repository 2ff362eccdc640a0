// The tests' host end of the cable: frames built from literal bytes with
// the shared CRC, and a raw, non-blocking terminal read until a frame ends.
#include "host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "protocol/crc.h"

namespace phonetest {
namespace {

void PutStuffed(uint8_t byte, Bytes* out) {
  // The flag 7E and the escape 7D become 7D followed by the byte XOR 0x20: 7E goes out as 7D 5E,
  // and 7D as 7D 5D.
  if (byte == 0x7E || byte == 0x7D) {
    out->push_back(0x7D);
    out->push_back(static_cast<uint8_t>(byte ^ 0x20));
  } else {
    out->push_back(byte);
  }
}

}  // namespace

Bytes Hex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Each non-space pair of characters is read as one hex byte. Spaces only separate, so "7E06"
    // also gives two bytes.
    bytes.push_back(static_cast<uint8_t>(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  std::string text;
  // Each field holds a space, two digits and the terminator. Only the first byte is written
  // without the leading space.
  char field[4];
  for (uint8_t byte : bytes) {
    snprintf(field, sizeof(field), text.empty() ? "%02X" : " %02X", byte);
    text += field;
  }
  return text;
}

Bytes HostFrame(const Bytes& content, bool leadingFlag) {
  Bytes wire;
  if (leadingFlag) wire.push_back(0x7E);
  for (uint8_t byte : content) PutStuffed(byte, &wire);
  // The FCS covers the unstuffed content and is then stuffed itself, low byte first, so an FCS
  // byte of 7E or 7D cannot end the frame early.
  const uint16_t fcs = ComputeCrc(content.data(), content.size());
  PutStuffed(static_cast<uint8_t>(fcs), &wire);
  PutStuffed(static_cast<uint8_t>(fcs >> 8), &wire);
  wire.push_back(0x7E);
  return wire;
}

bool Unframe(const Bytes& wire, Bytes* content) {
  Bytes body;
  bool escaped = false;
  for (size_t i = 0; i < wire.size(); ++i) {
    const uint8_t byte = wire[i];
    if (byte == 0x7E) {
      // Flags before any body byte are skipped, so answers with or without a leading flag both
      // read. The first flag after the body ends the frame, and later bytes are ignored.
      if (body.empty()) continue;
      break;
    }
    if (escaped) {
      body.push_back(static_cast<uint8_t>(byte ^ 0x20));
      escaped = false;
    } else if (byte == 0x7D) {
      escaped = true;
    } else {
      body.push_back(byte);
    }
  }
  // The body holds the content plus two FCS bytes. Fewer than three bytes means no content, and
  // the CRC over the whole body must leave the good residue.
  if (body.size() < 3 || ComputeCrc(body.data(), body.size()) != CRC_GOOD_RESIDUE) return false;
  content->assign(body.begin(), body.end() - 2);
  return true;
}

HostLine::HostLine(std::string path) : m_path(std::move(path)) {}

HostLine::~HostLine() { Close(); }

bool HostLine::Open(bool flush) {
  Close();
  m_lastError = 0;
  // Any earlier descriptor was closed above. O_NONBLOCK keeps reads and writes from stalling, and
  // O_NOCTTY keeps the terminal from becoming the controlling one.
  m_fd = open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return false;
  termios tio{};
  tcgetattr(m_fd, &tio);
  // Raw mode passes every byte through unchanged, with no echo or line editing.
  cfmakeraw(&tio);
  cfsetspeed(&tio, B115200);
  tcsetattr(m_fd, TCSANOW, &tio);
  if (flush) tcflush(m_fd, TCIOFLUSH);
  return true;
}

void HostLine::Close() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

void HostLine::Send(const Bytes& bytes) {
  if (m_fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN) {
      return;
    } else {
      pollfd fd = {m_fd, POLLOUT, 0};
      poll(&fd, 1, 100);
    }
  }
}

long HostLine::ReadSome(uint8_t* buffer, size_t count) {
  pollfd fd = {m_fd, POLLIN, 0};
  // This waits at most 5 ms, so callers can check their deadline; no data gives 0.
  if (m_fd < 0 || poll(&fd, 1, 5) <= 0) return 0;
  const ssize_t n = read(m_fd, buffer, count);
  // A terminal whose other end went away reads as end of file or EIO.
  if (n == 0) m_lastError = EIO;
  if (n < 0 && errno != EAGAIN) m_lastError = errno;
  return n < 0 ? 0 : n;
}

Bytes HostLine::ReadAnswer(milliseconds timeout) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  uint8_t buffer[4096];
  // The loop stops early once ReadSome has recorded an error such as EIO, and the bytes read so
  // far are returned.
  while (std::chrono::steady_clock::now() < end && m_lastError == 0) {
    const long n = ReadSome(buffer, sizeof(buffer));
    got.insert(got.end(), buffer, buffer + n);
    for (size_t i = 1; i < got.size(); ++i) {
      // A frame has ended when a 7E follows a byte other than 7E, so leading or doubled flags
      // don't end it. For example, "7E 02 6A D3 7E" returns at its last byte.
      if (got[i] == 0x7E && got[i - 1] != 0x7E) return got;
    }
  }
  return got;
}

Bytes HostLine::ReadFor(milliseconds window) {
  Bytes got;
  const auto end = std::chrono::steady_clock::now() + window;
  uint8_t buffer[4096];
  while (std::chrono::steady_clock::now() < end && m_lastError == 0) {
    const long n = ReadSome(buffer, sizeof(buffer));
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

Bytes HostLine::Exchange(const Bytes& request, milliseconds timeout) {
  Send(request);
  return ReadAnswer(timeout);
}

}  // namespace phonetest
