// Fault injection: rules that pick requests by name and by occurrence and
// say what goes wrong with their answer.
//
// Text form (command line and FaultRule::Parse):
//   NAME[@N | @N-M | @N+]=KIND[:ARG[:ARG2]]
// NAME is a request name (CMD_NOP, DIAG_DLOAD_F, STREAM_WRITE, ...) or * for
// any; @N picks the N-th occurrence of that request (counted from 1 over the
// phone's life), @N-M a range, @N+ the N-th and all later ones; no @ picks
// every occurrence. Kinds:
//   none                  no answer (the request is dropped, not carried out)
//   badfcs                the answer with its FCS corrupted
//   split[:AT[:MS]]       the answer in two writes, the first AT bytes
//                         (default: half), then a pause of MS (default 50)
//   late[:MS]             the answer MS later (default 2000), after the host
//                         gave up; later requests are answered meanwhile, so
//                         the late answer comes out of order
//   slow[:MS]             the answer MS later (default 2000), the phone busy
//                         meanwhile: like a real downloader, which does one
//                         thing at a time, it answers nothing else until this
//                         answer is out, then what came meanwhile, in order
//   reject[:REASON]       boot downloader rejection 03 with REASON (default 7)
//   log[:TEXT]            a 0x0E log answer with TEXT
//   status[:VALUE]        the normal answer code with status VALUE (default 1)
//   code:VALUE            the answer with VALUE as its code
//   garbage[:N]           N bytes of noise (default 16) instead of the answer
//   hangup[:BYTES[:MS]]   BYTES of the answer (default 0), then the cable is
//                         pulled: the pty disappears and comes back as a new
//                         device behind the same link after MS (default: the
//                         phone's replug time)
//   trickle[:N[:US]]      the answer N bytes at a time (default 3), US
//                         microseconds between the pieces (default 100), as a
//                         UART delivers it
// badfcs, split, late, slow, code, hangup and trickle carry the request out; the others
// replace the answer and leave the phone's state untouched.
#ifndef PHONE_SIM_FAULTS_H
#define PHONE_SIM_FAULTS_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

enum class FaultKind {
  kNoAnswer,
  kBadFcs,
  kSplit,
  kLate,
  kReject,
  kLog,
  kStatus,
  kWrongCode,
  kGarbage,
  kHangup,
  kTrickle,
  kSlow,
};

struct FaultRule {
  std::string request = "*";
  unsigned first = 1;
  unsigned last = UINT_MAX;
  FaultKind kind = FaultKind::kNoAnswer;
  uint32_t value = 0;  // split point, reason, status, code, noise or byte count
  uint32_t ms = 0;     // split pause, lateness, unplugged time (0: default)
  uint32_t us = 0;     // trickle: gap between the pieces
  std::string text;    // log text

  bool Matches(const std::string& name, unsigned occurrence) const;
  bool CarriesOut() const;  // the phone still does what the request asks
  std::string ToString() const;

  // Parses the text form; false with a message in error.
  static bool Parse(const std::string& spec, FaultRule* rule, std::string* error);
};

// Noise for the garbage fault: the same bytes for the same seed.
std::vector<uint8_t> NoiseBytes(uint32_t count, uint32_t seed);

}  // namespace phonesim

#endif  // PHONE_SIM_FAULTS_H
