// The host's end of the cable, written in the tests: opens the phone's comN
// link like a serial port (raw, non-blocking), writes hand-built frames and
// reads what comes back. Frames are built here from literal bytes, never by
// the phone's own code.
#ifndef TESTS_PHONE_SIM_HOST_LINE_H
#define TESTS_PHONE_SIM_HOST_LINE_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace phonetest {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// "7E 06 4E 95 7E" -> bytes.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

// A host request: optional leading flag, content, FCS low byte first,
// stuffing of 7D and 7E between the flags, closing flag.
Bytes HostFrame(const Bytes& content, bool leadingFlag = true);

// Undoes a received answer's framing: strips flags, unstuffs, checks the
// FCS residue. Returns false for a broken frame.
bool Unframe(const Bytes& wire, Bytes* content);

class HostLine {
 public:
  explicit HostLine(std::string path);
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // flush: drop what the line held before the open, as a serial port's open does.
  bool Open(bool flush = true);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  void Send(const Bytes& bytes);
  // Reads until a frame has ended (a 0x7E behind at least one other byte)
  // or timeout passed; returns what came.
  Bytes ReadAnswer(milliseconds timeout = milliseconds(3000));
  // Reads whatever comes within the window.
  Bytes ReadFor(milliseconds window);
  // Send, then ReadAnswer.
  Bytes Exchange(const Bytes& request, milliseconds timeout = milliseconds(3000));
  // The last read's error: EIO once the device went away.
  int LastError() const { return m_lastError; }

 private:
  long ReadSome(uint8_t* buffer, size_t count);

  std::string m_path;
  int m_fd = -1;
  int m_lastError = 0;
};

}  // namespace phonetest

#endif  // TESTS_PHONE_SIM_HOST_LINE_H
