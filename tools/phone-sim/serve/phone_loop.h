// The serving machinery behind PhoneSim: the line (pty, deframing, host
// open/close), the answers waiting for their time, restarts and replugs.
// Not thread-safe: PhoneSim calls it with its mutex held.
#ifndef PHONE_SIM_PHONE_LOOP_H
#define PHONE_SIM_PHONE_LOOP_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "serve/phone_sim.h"
#include "wire/framing.h"
#include "wire/pty_port.h"

namespace phonesim {

using Clock = std::chrono::steady_clock;

class PhoneLoop {
 public:
  PhoneLoop(PhoneOptions* options, PhoneState* state);

  bool Plug(std::string* error);
  void Unplug() { m_port.Unplug(); }
  const PtyPort& Port() const { return m_port; }
  // The master is worth polling: plugged and a host holds the slave open.
  bool WatchLine() const { return m_port.IsPlugged() && !m_slaveClosed && !m_unplugging; }

  // Microseconds to the next timed event, at most capMs milliseconds (answers
  // may trickle out faster than a millisecond a piece).
  long TimeoutUs(int capMs, Clock::time_point now) const;
  // Notices host opens and closes, reads and answers what came. lineEvents
  // are the master's poll events when the caller has just polled it, or -1
  // to have them looked up (one system call less per request when given).
  void ServiceLine(Clock::time_point now, int lineEvents);
  // Writes the answers that are due, ends restarts, plugs back in.
  void ServiceTimers(Clock::time_point now);

 private:
  struct ModeSwitch {
    bool wanted = false;
    Mode target = Mode::kDiag;
    uint32_t delayMs = 0;
  };
  struct Pending {
    Clock::time_point due;
    uint64_t seq = 0;
    std::vector<uint8_t> bytes;
    long hangupAfter = -1;  // bytes written before the cable is pulled
    bool unplug = false;    // pull the cable now
    uint32_t replugMs = 0;
    bool newPhone = false;  // what comes back is another phone
    ModeSwitch then;
  };

  void OnFrame(const RequestFrame& frame, Clock::time_point now);
  std::vector<uint8_t> AnswerBytes(const ReqInfo& info, const RequestFrame& frame,
                                   const FaultRule* rule, unsigned occurrence, Answer* answer);
  const FaultRule* MatchFault(const std::string& name, unsigned occurrence) const;
  void Schedule(std::vector<uint8_t> bytes, const ReqInfo& info, const FaultRule* rule,
                const RequestFrame& frame, const ModeSwitch& then, Clock::time_point now);
  // Schedules the answer in pieces of pieceBytes, gapUs apart; busy: the
  // phone is busy until the last piece is out.
  void Trickle(std::vector<uint8_t> bytes, Pending pending, uint32_t pieceBytes, uint32_t gapUs,
               bool busy);
  void WritePending(Pending& pending, Clock::time_point now);
  void PullCable(const Pending& pending, Clock::time_point now);
  void ApplySwitch(const ModeSwitch& change, Clock::time_point now);
  // Drops every pending answer (the cable is gone), applying their switches.
  void DropPending(Clock::time_point now);
  void Log(RequestLogEntry entry, Clock::time_point now);

  PhoneOptions* m_options;
  PhoneState* m_state;
  PtyPort m_port;
  RequestDeframer m_deframer;
  bool m_slaveClosed = true;
  std::vector<Pending> m_pending;
  uint64_t m_seq = 0;
  Clock::time_point m_start;
  Clock::time_point m_busyUntil;
  Clock::time_point m_restartDue;
  Clock::time_point m_replugDue;
  bool m_replugWanted = false;
  bool m_newPhone = false;    // the replug brings a new phone
  bool m_unplugging = false;  // hung up, the master not yet closed
  // ServiceLine saw the host holding the port in this turn of the loop, so
  // the answers due in the same turn need not ask the line again.
  bool m_hostSeen = false;
  std::map<std::string, unsigned> m_occurrences;
};

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_LOOP_H
