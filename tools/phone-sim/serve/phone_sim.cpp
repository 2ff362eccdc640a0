// PhoneSim's thread: it waits on the line, the next timer or a stop, and
// hands the loop each turn with the lock held, so that tests may read and
// change the phone while it serves.
#include "serve/phone_sim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "serve/phone_loop.h"

namespace phonesim {

PhoneState StartState(const PhoneOptions& options, unsigned number) {
  PhoneState state;
  state.phone = number;
  state.mode = options.startMode;
  state.partitionTable = options.partitionTable;
  state.refurbishCount = options.refurbishCount;
  return state;
}

PhoneSim::PhoneSim(PhoneOptions options) : m_options(std::move(options)) {}

PhoneSim::~PhoneSim() { Stop(); }

bool PhoneSim::Start(std::string* error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_thread.joinable()) {
    *error = "already serving";
    return false;
  }
  m_state = StartState(m_options, 1);
  m_loop = std::make_unique<PhoneLoop>(&m_options, &m_state);
  if (!m_loop->Plug(error)) {
    m_loop.reset();
    return false;
  }
  m_stopFd = eventfd(0, EFD_CLOEXEC);
  if (m_stopFd < 0) {
    *error = "eventfd failed";
    m_loop.reset();
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  return true;
}

void PhoneSim::Stop() {
  if (!m_thread.joinable()) {
    return;
  }
  const uint64_t one = 1;
  if (write(m_stopFd, &one, sizeof(one)) != sizeof(one)) {
    // The eventfd counter cannot overflow from one write; nothing to do.
  }
  m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loop->Unplug();
  close(m_stopFd);
  m_stopFd = -1;
}

void PhoneSim::Run() {
  for (;;) {
    long timeoutUs = 0;
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {-1, POLLIN, 0}};
    bool watch = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // While no host holds the port the master reports POLLHUP at once, so
      // the wait is on the device's opens instead (its timers due or not,
      // nothing else can come), or, where they cannot be watched, on a short
      // timer.
      watch = m_loop->WatchLine();
      const int openWatch = m_loop->Port().OpenWatchFd();
      fds[1].fd = watch ? m_loop->Port().MasterFd() : openWatch;
      timeoutUs = m_loop->TimeoutUs(watch ? 50 : openWatch >= 0 ? 1000 : 2, Clock::now());
    }
    const timespec timeout = {timeoutUs / 1000000, (timeoutUs % 1000000) * 1000};
    ppoll(fds, 2, &timeout, nullptr);
    if ((fds[0].revents & POLLIN) != 0) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!watch && fds[1].fd >= 0) {
        // Any open since the last look wakes this wait once; the line
        // itself says below whether a host holds it now.
        m_loop->Port().DrainOpenWatch();
      }
      // The master's events count only when this poll watched it, and only
      // while the loop still watches it (a fault may have unplugged it).
      const bool polled = watch && fds[1].fd >= 0 && m_loop->WatchLine();
      m_loop->ServiceLine(Clock::now(), polled ? fds[1].revents : -1);
      m_loop->ServiceTimers(Clock::now());
    }
    m_changed.notify_all();
  }
}

std::string PhoneSim::DevicePath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_loop ? m_loop->Port().DevicePath() : "";
}

std::string PhoneSim::LinkPath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_options.linkDirs.empty()) {
    return "";
  }
  return m_options.linkDirs.front() + "/com" + std::to_string(m_options.portNumber);
}

void PhoneSim::AddFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.faults.push_back(rule);
}

void PhoneSim::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.faults.clear();
}

void PhoneSim::SetAnswerDelay(const std::string& request, uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.answerDelayMs[request] = ms;
}

void PhoneSim::SetLineRate(uint32_t bytesPerSecond) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.lineRate = bytesPerSecond;
}

void PhoneSim::SetModelId(uint32_t modelId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.engine.modelId = modelId;
}

void PhoneSim::SetRestartTimes(uint32_t dloadMs, uint32_t resetMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.engine.dloadRestartMs = dloadMs;
  m_options.engine.resetRestartMs = resetMs;
}

PhoneState PhoneSim::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

std::string PhoneSim::StateJson() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return StateToJson(m_state, false);
}

bool PhoneSim::Dump(const std::string& dir, std::string* error) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return WriteStateDump(m_state, dir, error);
}

bool PhoneSim::WaitUntil(const std::function<bool(const PhoneState&)>& pred,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return pred(m_state); });
}

}  // namespace phonesim
