// phone-sim: a virtual HX519 phone on a pseudo-terminal.
//
// PhoneSim opens a pty, publishes it as DIR/comN and answers the host in the
// phone's three protocols from a thread of its own: DIAG (normal software),
// the boot downloader (after DIAG_DLOAD_F and a restart) and the flash
// loader's streaming protocol (after CMD_GO); RESET restarts it into DIAG.
// The host may close and reopen the port at any time; the phone keeps its
// state and its pty. Tests configure it, inject faults, read its state and
// dump it while it serves.
//
// Restart times (dloadRestartMs, resetRestartMs) are how long after its
// answer the phone takes to come back in the new software: requests that
// arrive meanwhile are ignored. A host at real speed waits 50 s and 80 s, so
// the defaults (1 s) have the phone ready long before it reopens; a host
// whose waits are compressed below the restart time sees its first requests
// go unanswered and retries.
#ifndef PHONE_SIM_PHONE_SIM_H
#define PHONE_SIM_PHONE_SIM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/phone_engine.h"
#include "engine/phone_state.h"
#include "faults/faults.h"

namespace phonesim {

class AnswerMutator;  // faults/hostile.h

struct PhoneOptions {
  std::vector<std::string> linkDirs;  // each gets com<portNumber>
  int portNumber = 12;
  Mode startMode = Mode::kDiag;
  EngineSettings engine;                // model ID, version values, restart times
  std::vector<uint8_t> partitionTable;  // the table the phone holds at start
  uint32_t refurbishCount = 0;
  uint32_t replugMs = 1000;  // time a hang-up leaves the phone unplugged
  uint32_t lineRate = 0;     // bytes per second on the line; 0: unlimited
  // Every answer in pieces of trickleBytes (0: whole), trickleGapUs apart,
  // as a real line delivers it; a fault's own shaping takes precedence.
  uint32_t trickleBytes = 0;
  uint32_t trickleGapUs = 0;
  std::map<std::string, uint32_t> answerDelayMs;  // by request name, "*" for all
  std::vector<FaultRule> faults;                  // first matching rule applies
  std::shared_ptr<AnswerMutator> mutator;         // bends every answer (hostile mode)
  // The replug cycle of a service bench: once the phone has answered
  // newPhoneAfter (the last request of its job), it vanishes, and newPhoneMs
  // later a new phone (the start state again) appears on the port. 0: off.
  uint32_t newPhoneMs = 0;
  std::string newPhoneAfter = "DIAG_ZAN_CMD_F";
};

// The state of a phone fresh from the box; number counts the phones the
// replug cycle brought to the port.
PhoneState StartState(const PhoneOptions& options, unsigned number);

class PhoneLoop;

class PhoneSim {
 public:
  explicit PhoneSim(PhoneOptions options);
  PhoneSim(const PhoneSim&) = delete;
  PhoneSim& operator=(const PhoneSim&) = delete;
  ~PhoneSim();  // stops

  // Opens the pty, publishes the links and starts serving.
  bool Start(std::string* error);
  // Stops serving, closes the pty and removes the links.
  void Stop();

  std::string DevicePath() const;  // current /dev/pts/X ("" while unplugged)
  std::string LinkPath() const;    // first dir's com<N>

  // Settings that may change while the phone serves.
  void AddFault(const FaultRule& rule);
  void ClearFaults();
  void SetAnswerDelay(const std::string& request, uint32_t ms);
  void SetLineRate(uint32_t bytesPerSecond);
  void SetModelId(uint32_t modelId);
  void SetRestartTimes(uint32_t dloadMs, uint32_t resetMs);

  PhoneState Snapshot() const;
  std::string StateJson() const;
  bool Dump(const std::string& dir, std::string* error) const;

  // Waits until pred holds for the state (checked at every change); false
  // when timeout passed first.
  bool WaitUntil(const std::function<bool(const PhoneState&)>& pred,
                 std::chrono::milliseconds timeout) const;

 private:
  void Run();

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  PhoneOptions m_options;
  PhoneState m_state;
  std::unique_ptr<PhoneLoop> m_loop;
  std::thread m_thread;
  int m_stopFd = -1;
};

}  // namespace phonesim

#endif  // PHONE_SIM_PHONE_SIM_H
