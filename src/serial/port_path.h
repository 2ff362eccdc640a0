// How a Windows port name ("COMn", "\\.\COMn") finds its device on POSIX.
#ifndef ODM_SERIAL_PORT_PATH_H
#define ODM_SERIAL_PORT_PATH_H

#include <cstddef>
#include <cstdint>

// Highest port number taken from a "COMn" name; larger numbers (and 0,
// negative numbers or trailing junk) are refused rather than opened.
constexpr uint32_t kMaxSerialPortNumber = 9999;

// Writes into pszPath the device path for pszPortName:
//  - "COMn" and "\\.\COMn" (any case of "com") name port n, which is
//    $ODM_FLASH_PORT_DIR/comn when that variable is set and not empty, else
//    /dev/ttyS(n-1);
//  - a name that does not start with "COM" or "\\.\" is taken as a path as
//    it stands ("/dev/ttyUSB0").
// Returns 0, or the errno for a name that names no port: ENOENT for a port
// number outside 1..kMaxSerialPortNumber or any other "\\.\" name,
// ENAMETOOLONG when the path does not fit cbPath bytes.
uint32_t ResolveSerialPortPath(const char* pszPortName, char* pszPath, size_t cbPath);

#endif  // ODM_SERIAL_PORT_PATH_H
