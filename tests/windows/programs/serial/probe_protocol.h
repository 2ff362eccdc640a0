// What serial_probe.exe and its Linux-side driver agree on.
//
// The driver writes one command per line on the probe's stdin; the probe
// answers each with one line on stdout:
//   open <name>   -> "open valid=<0|1> err=<GetLastError>"  (replaces the port)
//   read <n>      -> "read <count> <hex bytes>"
//   readwait <n> <ms> -> "readwait <count> <elapsed ms> <hex bytes>"  (one ReadWait)
//   write <n>     -> "write <count> err=<GetLastError>"     (n bytes of ProbePattern)
//   close         -> "close"                                (deletes the port)
//   notopen       -> "notopen read=<n> write=<n> valid=<0|1>" (a never-opened port)
//   quit          -> "quit", then the probe exits with 0
// It greets with "ready" before the first command.
#ifndef ODM_TESTS_WIN32_SERIAL_PROBE_PROTOCOL_H
#define ODM_TESTS_WIN32_SERIAL_PROBE_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> ProbePattern(size_t nSize) {
  std::vector<uint8_t> data(nSize);
  for (size_t i = 0; i < nSize; ++i) {
    data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  }
  return data;
}

#endif  // ODM_TESTS_WIN32_SERIAL_PROBE_PROTOCOL_H
