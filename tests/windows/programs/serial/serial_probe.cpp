// Drives CSerialComm's Win32 half under Wine for a Linux-side test that plays
// the phone on the other end of a pseudo-terminal (see probe_protocol.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "serial/CSerialComm.h"
#include "windows/programs/serial/probe_protocol.h"

namespace {

// Built with its default constructor and never given a port name, so NotOpenReply can call Read,
// Write and IsValid on a port that was never opened.
class NotOpenPort : public CSerialComm {
 public:
  NotOpenPort() = default;
};

// Flushes after every line because the test reads the answer through a pipe and waits for it;
// without the flush the answer could sit in stdout's buffer.
void Reply(const std::string& line) {
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

// Replies "read <count> <hex>", two lowercase hex digits per byte, e.g. bytes a0 a1 a2 give "read
// 3 a0a1a2". The space stays even when nothing is read ("read 0 "). With no port the count is -1
// and the loop adds nothing. The buffer has at least one byte so data() is usable when nCount is 0
// or negative.
std::string ReadReply(CSerialComm* pPort, long nCount) {
  std::vector<uint8_t> buf(nCount > 0 ? static_cast<size_t>(nCount) : 1);
  int32_t nRead = pPort ? pPort->Read(buf.data(), static_cast<int32_t>(nCount)) : -1;
  std::string line = "read " + std::to_string(nRead) + " ";
  char szHex[3];
  for (int32_t i = 0; i < nRead; ++i) {
    snprintf(szHex, sizeof(szHex), "%02x", buf[static_cast<size_t>(i)]);
    line += szHex;
  }
  return line;
}

// "readwait <n> <ms>": one ReadWait, then "readwait <count> <elapsed ms> <hex>".
std::string ReadWaitReply(CSerialComm* pPort, const std::string& strArgs) {
  char* pszEnd = nullptr;
  // strtol stops at the space and leaves pszEnd there; strtoul then skips that space, so "64 400"
  // gives 64 bytes and 400 ms.
  const long nCount = strtol(strArgs.c_str(), &pszEnd, 10);
  const unsigned long dwMs = strtoul(pszEnd, nullptr, 10);
  std::vector<uint8_t> buf(nCount > 0 ? static_cast<size_t>(nCount) : 1);
  // Times only the ReadWait call, on the steady clock, so the test can tell a wake on arriving
  // bytes from a full time-out.
  const auto start = std::chrono::steady_clock::now();
  int32_t nRead =
      pPort ? pPort->ReadWait(buf.data(), static_cast<int32_t>(nCount), static_cast<uint32_t>(dwMs))
            : -1;
  const long nElapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
  std::string line = "readwait " + std::to_string(nRead) + " " + std::to_string(nElapsed) + " ";
  char szHex[3];
  for (int32_t i = 0; i < nRead; ++i) {
    snprintf(szHex, sizeof(szHex), "%02x", buf[static_cast<size_t>(i)]);
    line += szHex;
  }
  return line;
}

std::string WriteReply(CSerialComm* pPort, long nCount) {
  // Sends ProbePattern bytes, the same sequence the test generates to compare with what arrives on
  // the master side.
  std::vector<uint8_t> data = ProbePattern(static_cast<size_t>(nCount));
  int32_t nWritten = pPort ? pPort->Write(data.data(), static_cast<int32_t>(nCount)) : -1;
  // With no port this reports -1 written and err=0.
  uint32_t dwError = pPort ? pPort->GetLastError() : 0;
  return "write " + std::to_string(nWritten) + " err=" + std::to_string(dwError);
}

std::string NotOpenReply() {
  // A separate object from main's port, so the currently open port is left untouched.
  std::unique_ptr<CSerialComm> port = std::make_unique<NotOpenPort>();
  uint8_t buf[16] = {};
  int32_t nRead = port->Read(buf, sizeof(buf));
  int32_t nWritten = port->Write(buf, sizeof(buf));
  return "notopen read=" + std::to_string(nRead) + " write=" + std::to_string(nWritten) +
         " valid=" + std::to_string(port->IsValid());
}

}  // namespace

int main() {
  std::unique_ptr<CSerialComm> port;
  // The test waits for this greeting before sending any command.
  Reply("ready");
  char szLine[512];
  while (fgets(szLine, sizeof(szLine), stdin) != nullptr) {
    // fgets keeps the line end; cutting at the first CR or LF also drops a CR that comes before
    // the LF.
    szLine[strcspn(szLine, "\r\n")] = '\0';
    std::string line = szLine;
    // Everything after the first space, or empty when there is none.
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    // rfind(..., 0) == 0 tests for a prefix; "readwait ..." does not match "read " because its
    // fifth character is 'w'.
    if (line.rfind("open ", 0) == 0) {
      // Destroys the old port before the new one is built; plain assignment would build the new
      // object first, while the old one still exists.
      port.reset();
      port = std::make_unique<CSerialComm>(arg.c_str());
      Reply("open valid=" + std::to_string(port->IsValid()) +
            " err=" + std::to_string(port->GetLastError()));
    } else if (line.rfind("read ", 0) == 0) {
      Reply(ReadReply(port.get(), strtol(arg.c_str(), nullptr, 10)));
    } else if (line.rfind("readwait ", 0) == 0) {
      Reply(ReadWaitReply(port.get(), arg));
    } else if (line.rfind("write ", 0) == 0) {
      Reply(WriteReply(port.get(), strtol(arg.c_str(), nullptr, 10)));
    } else if (line == "discard") {
      // Prints -1 without a port, otherwise the call's result as a number (a bool prints as 1 or
      // 0).
      Reply("discard " + std::to_string(port ? port->DiscardInput() : -1));
    } else if (line == "gone") {
      Reply("gone " + std::to_string(port ? port->IsDeviceGone() : -1));
    } else if (line == "close") {
      port.reset();
      Reply("close");
    } else if (line == "notopen") {
      Reply(NotOpenReply());
    } else if (line == "quit") {
      Reply("quit");
      return 0;
    } else {
      Reply("unknown " + line);
    }
  }
  // Reached only when input ends without "quit", so that case exits with 1 rather than 0.
  return 1;
}
