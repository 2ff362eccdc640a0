// The port's DCB edit, fed DCBs that drivers and earlier programs leave
// behind.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "serial/serial_win32.h"

namespace {

// A DCB as a driver might leave it: 9600 baud, 8 data bits, DTR and RTS enabled, Xon 0x11 and Xoff
// 0x13, limits 2048 and 512, EofChar and EvtChar set. Each hostile case starts from a copy of it.
DCB Typical() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x0D;
  return dcb;
}

struct HostileCase {
  const char* pszName;
  DCB dcb;
};

// Copies Typical() into the case and edits it in place. The lambdas in kHostile capture nothing,
// so each converts to this plain function pointer.
HostileCase Hostile(const char* pszName, void (*pfnEdit)(DCB&)) {
  HostileCase c{pszName, Typical()};
  pfnEdit(c.dcb);
  return c;
}

// The first two cases overwrite the whole struct. That includes DCBlength and the reserved
// wReserved and fDummy2 bits, which ExpectSafe needs reset to sizeof(DCB) and zero. Each other
// case leaves one group of fields as an earlier program might.
const HostileCase kHostile[] = {
    Hostile("every_bit_set", [](DCB& d) { memset(&d, 0xFF, sizeof(d)); }),
    Hostile("all_zero", [](DCB& d) { memset(&d, 0, sizeof(d)); }),
    Hostile("abort_on_error_left_set", [](DCB& d) { d.fAbortOnError = 1; }),
    Hostile("dtr_low", [](DCB& d) { d.fDtrControl = DTR_CONTROL_DISABLE; }),
    Hostile("dtr_handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }),
    Hostile("not_binary", [](DCB& d) { d.fBinary = 0; }),
    Hostile("equal_xon_xoff", [](DCB& d) { d.XonChar = d.XoffChar = 0x13; }),
    Hostile("both_chars_zero", [](DCB& d) { d.XonChar = d.XoffChar = 0; }),
    Hostile("limits_past_the_queue", [](DCB& d) { d.XonLim = d.XoffLim = 0xFFFF; }),
    Hostile("software_flow_and_filters",
            [](DCB& d) { d.fOutX = d.fInX = d.fNull = d.fErrorChar = d.fDsrSensitivity = 1; }),
    Hostile("hardware_flow",
            [](DCB& d) {
              d.fOutxCtsFlow = d.fOutxDsrFlow = 1;
              d.fRtsControl = RTS_CONTROL_HANDSHAKE;
            }),
};

// What every DCB the port sets must hold, whatever was read.
void ExpectSafe(const DCB& dcb) {
  // DCBlength must come out as sizeof(DCB) even when the read one held 0 ("all_zero") or all ones
  // ("every_bit_set").
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fAbortOnError, 0u) << "a line error would fail every later request";
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fOutX, 0u) << "0x11/0x13 are data on this link";
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fNull, 0u);
  EXPECT_EQ(dcb.fErrorChar, 0u);
  EXPECT_EQ(dcb.fDsrSensitivity, 0u);
  // What the Windows serial driver checks before it takes a DCB.
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  // "limits_past_the_queue" reads 0xFFFF for both limits, and "every_bit_set" reads the same. Both
  // must come back no larger than SERIAL_QUEUE_SIZE.
  EXPECT_LE(dcb.XonLim, SERIAL_QUEUE_SIZE);
  EXPECT_LE(dcb.XoffLim, SERIAL_QUEUE_SIZE);
  EXPECT_EQ(dcb.wReserved, 0);
  EXPECT_EQ(dcb.fDummy2, 0u) << "reserved bits are not copied from the driver";
}

class LinkDcb : public testing::TestWithParam<HostileCase> {};

// From every case, MakeLinkDcb at 115200 gives 8 data bits, no parity, one stop bit and fParity
// set. It also gives no CTS or DSR flow and RTS enabled, so "hardware_flow" has its handshake
// removed.
TEST_P(LinkDcb, SetsTheLinkAndReplacesWhatWasLeftBehind) {
  DCB dcb = MakeLinkDcb(GetParam().dcb, 115200);
  ExpectSafe(dcb);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fParity, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
}

// MakeFormatDcb sets only the line format and the safe fields. BaudRate passes through: it stays
// 0xFFFFFFFF for "every_bit_set" and 0 for "all_zero".
TEST_P(LinkDcb, LineFormatChangeIsSafeToo) {
  const DCB& read = GetParam().dcb;
  DCB dcb = MakeFormatDcb(read, EVENPARITY, 7, TWOSTOPBITS);
  ExpectSafe(dcb);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.fParity, 1u);
  EXPECT_EQ(dcb.BaudRate, read.BaudRate) << "the speed is SetBaudRate's";
}

// The case names become the test names.
INSTANTIATE_TEST_SUITE_P(Hostile, LinkDcb, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.pszName);
                         });

// Fields the link leaves alone pass through from the DCB that was read: EofChar 0x1A, EvtChar 0x0D
// and fTXContinueOnXoff.
TEST(LinkDcbEdit, KeepsWhatTheLinkDoesNotCareAbout) {
  DCB read = Typical();
  read.fTXContinueOnXoff = 1;
  DCB dcb = MakeLinkDcb(read, 115200);
  EXPECT_EQ(dcb.EofChar, read.EofChar);
  EXPECT_EQ(dcb.EvtChar, read.EvtChar);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
}

}  // namespace
