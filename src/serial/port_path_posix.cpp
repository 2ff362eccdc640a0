// From a Windows port name to the device that stands for it on POSIX.
#include "serial/port_path.h"

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Parses the decimal port number after "COM": digits only, 1..kMax. Counting
// digits first keeps an absurdly long number from overflowing.
bool ParsePortNumber(const char* pszDigits, uint32_t* pdwNumber) {
  size_t nDigits = strspn(pszDigits, "0123456789");
  if (nDigits == 0 || nDigits > 5 || pszDigits[nDigits] != '\0') {
    return false;
  }
  uint32_t dwNumber = static_cast<uint32_t>(strtoul(pszDigits, nullptr, 10));
  if (dwNumber == 0 || dwNumber > kMaxSerialPortNumber) {
    return false;
  }
  *pdwNumber = dwNumber;
  return true;
}

uint32_t FormatPortPath(uint32_t dwNumber, char* pszPath, size_t cbPath) {
  const char* pszDir = getenv("ODM_FLASH_PORT_DIR");
  int nLength;
  if (pszDir != nullptr && pszDir[0] != '\0') {
    nLength = snprintf(pszPath, cbPath, "%s/com%u", pszDir, dwNumber);
  } else {
    nLength = snprintf(pszPath, cbPath, "/dev/ttyS%u", dwNumber - 1);
  }
  if (nLength < 0 || static_cast<size_t>(nLength) >= cbPath) {
    return ENAMETOOLONG;
  }
  return 0;
}

}  // namespace

uint32_t ResolveSerialPortPath(const char* pszPortName, char* pszPath, size_t cbPath) {
  if (cbPath == 0) {
    return ENAMETOOLONG;
  }
  pszPath[0] = '\0';
  if (pszPortName == nullptr || pszPortName[0] == '\0') {
    return ENOENT;
  }
  const char* pszName = pszPortName;
  bool bDevicePrefix = strncmp(pszName, "\\\\.\\", 4) == 0;
  if (bDevicePrefix) {
    pszName += 4;
  }
  if (strncasecmp(pszName, "COM", 3) == 0) {
    uint32_t dwNumber = 0;
    if (!ParsePortNumber(pszName + 3, &dwNumber)) {
      return ENOENT;
    }
    return FormatPortPath(dwNumber, pszPath, cbPath);
  }
  if (bDevicePrefix) {
    return ENOENT;  // a Windows device name that is no COM port
  }
  int nLength = snprintf(pszPath, cbPath, "%s", pszPortName);
  if (nLength < 0 || static_cast<size_t>(nLength) >= cbPath) {
    pszPath[0] = '\0';
    return ENAMETOOLONG;
  }
  return 0;
}
