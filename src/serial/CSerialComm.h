// One opened serial (COM) port: the library's only link to the phone.
//
// To its callers the port is a plain synchronous byte pipe:
//  - after construction the line runs at 115200 baud, 8 data bits, no parity,
//    one stop bit, without hardware output flow control and with RTS on, and
//    both driver queues are empty (bytes the phone sent before the open are
//    gone);
//  - Read never waits: it returns at once with the bytes already received,
//    at most the count asked (0 when nothing is there, or for a count <= 0);
//  - ReadWait returns what is there in the same way, and when nothing is,
//    waits up to its time-out for the first bytes and returns them the moment
//    they land (it never waits for more than what has come);
//  - Write returns when the bytes are out, or after 1000 ms in total with the
//    count actually written. A count short of the one asked is a failed
//    write: GetLastError then tells why (a time-out, an I/O error).
// The open is exclusive: a port held by another object or program does not
// open. IsValid tells whether the port opened and the last setting succeeded.
//
// Port names are those the job builds, "COMn" or "\\.\COMn". On POSIX both
// forms of port n open $ODM_FLASH_PORT_DIR/comn (a link to the device, the
// layout of a Wine prefix's dosdevices folder) when that variable is set,
// else /dev/ttyS(n-1); other names are opened as paths (serial/port_path.h).
//
// The two platform halves live in serial_win32.cpp and serial_posix.cpp; the
// build picks one. Platform state sits behind m_pImpl so that this header
// needs no system header.
#ifndef ODM_SERIAL_CSERIALCOMM_H
#define ODM_SERIAL_CSERIALCOMM_H

#include <cstdint>

struct SSerialPortImpl;

// Win32 DCB codes, used on every platform.
enum : uint8_t {
  SERIAL_NOPARITY = 0,
  SERIAL_ONESTOPBIT = 0,
};

class CSerialComm {
 public:
  explicit CSerialComm(const char* pszPortName);
  CSerialComm(const CSerialComm&) = delete;
  CSerialComm& operator=(const CSerialComm&) = delete;

  // Slot 0 and 1: what the packet layer uses.
  virtual int32_t Read(void* pBuffer, int32_t nCount);
  virtual int32_t Write(const void* pBuffer, int32_t nCount);
  // Slot 2: discards the bytes received and not read yet (what is left of an
  // answer the packet layer gave up on). Nonzero on success. Bytes a USB
  // adapter still holds (up to its latency timer) are not reached: they
  // arrive afterwards.
  virtual int DiscardInput();
  // Slot 3: as Read, waiting up to dwTimeoutMs for the first bytes when none
  // are there. 0 after the time-out, for a count <= 0 and once the device
  // has gone. A wait that the driver would not end marks the device gone.
  virtual int32_t ReadWait(void* pBuffer, int32_t nCount, uint32_t dwTimeoutMs);

  // TRUE (1) once a read or write failed in a way that says the device is
  // gone (a USB adapter unplugged, the line hung up): nothing will come on
  // this object any more. Stays set until the object is deleted.
  int IsDeviceGone() const { return m_bDeviceGone ? 1 : 0; }

  // Setting operations: nonzero on success, 0 on failure with m_dwLastError set.
  // Each clears m_dwLastError first.
  int SetBaudRate(uint32_t dwBaudRate);
  int SetLineFormat(uint8_t byParity, uint8_t byDataBits, uint8_t byStopBits);

  // TRUE (1) when the port is open, every setting made at construction took
  // effect and m_dwLastError is 0. A port whose set-up failed stays not
  // valid, whatever later settings succeed: it would run with a line the
  // phone cannot talk on.
  int IsValid() const;

  // System error code (GetLastError / errno) of the last failure.
  uint32_t GetLastError() const { return m_dwLastError; }

  virtual ~CSerialComm();

 protected:
  // A port object that is not open; for port doubles in tests.
  CSerialComm();

  uint32_t m_dwLastError = 0;
  // Error of the first set-up step of the constructor that failed; 0 if all
  // took effect.
  uint32_t m_dwSetupError = 0;
  uint32_t m_dwCommErrors = 0;
  bool m_bDeviceGone = false;
  SSerialPortImpl* m_pImpl = nullptr;
};

#endif  // ODM_SERIAL_CSERIALCOMM_H
