// State of an open port on POSIX, shared by the files of the POSIX half.
#ifndef ODM_SERIAL_SERIAL_POSIX_IMPL_H
#define ODM_SERIAL_SERIAL_POSIX_IMPL_H

#include <cstdint>

struct SSerialPortImpl {
  int nFd = -1;  // non-blocking, exclusively held (TIOCEXCL and flock)
};

// Puts the terminal into raw mode with the receiver on and modem lines
// ignored; the speed and line format are set separately. Returns 0 or errno.
uint32_t SerialApplyRawMode(int nFd);

#endif  // ODM_SERIAL_SERIAL_POSIX_IMPL_H
