// Runs tests/windows/programs/serial's serial_probe.exe under Wine and talks to it one
// line at a time (see windows/programs/serial/probe_protocol.h).
#ifndef ODM_TESTS_WINDOWS_SERIAL_WINE_PROBE_H
#define ODM_TESTS_WINDOWS_SERIAL_WINE_PROBE_H

#include <sys/types.h>

#include <string>

class WineProbe {
 public:
  WineProbe() = default;
  ~WineProbe();
  WineProbe(const WineProbe&) = delete;
  WineProbe& operator=(const WineProbe&) = delete;

  // Starts the probe in the Wine prefix and waits for its greeting (the
  // first run in a new prefix sets the prefix up, which takes a while).
  // Returns an empty string, or what went wrong.
  std::string Start(const std::string& strProbe, const std::string& strPrefix);

  // Sends one command and returns the answer line ("" on time-out or end).
  std::string Send(const std::string& strCommand, int nTimeoutMs = 30000);

  // Sends quit and returns the probe's exit code (-1 if it did not end).
  int Quit();

 private:
  std::string ReadLine(int nTimeoutMs);
  int WaitExit(int nTimeoutMs);

  pid_t m_pid = -1;
  int m_nToProbe = -1;
  int m_nFromProbe = -1;
  std::string m_strPending;
};

#endif  // ODM_TESTS_WINDOWS_SERIAL_WINE_PROBE_H
