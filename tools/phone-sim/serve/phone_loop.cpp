// PhoneLoop's line and timers: host opens and closes, reading requests,
// writing answers when due, restarts, and pulling and replugging the cable.
#include "serve/phone_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace phonesim {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr milliseconds kPullDelay(50);

}  // namespace

PhoneLoop::PhoneLoop(PhoneOptions* options, PhoneState* state)
    : m_options(options), m_state(state), m_start(Clock::now()), m_busyUntil(m_start) {}

bool PhoneLoop::Plug(std::string* error) {
  m_slaveClosed = true;
  m_deframer.Reset();
  const bool plugged = m_port.Plug(m_options->linkDirs, m_options->portNumber, error);
  m_state->device = m_port.DevicePath();
  return plugged;
}

long PhoneLoop::TimeoutUs(int capMs, Clock::time_point now) const {
  Clock::time_point next = now + milliseconds(capMs);
  for (const Pending& pending : m_pending) {
    next = std::min(next, pending.due);
  }
  if (m_state->mode == Mode::kRestarting) {
    next = std::min(next, m_restartDue);
  }
  if (m_replugWanted) {
    next = std::min(next, m_replugDue);
  }
  // Round up, so that the event is due when the poll returns.
  const auto ns = duration_cast<std::chrono::nanoseconds>(next - now).count();
  return ns <= 0 ? 0 : static_cast<long>((ns + 999) / 1000);
}

void PhoneLoop::ServiceLine(Clock::time_point now, int lineEvents) {
  if (!m_port.IsPlugged() || m_unplugging) {
    return;
  }
  if (lineEvents < 0) {
    pollfd fd = {m_port.MasterFd(), POLLIN, 0};
    poll(&fd, 1, 0);
    lineEvents = fd.revents;
  }
  if ((lineEvents & POLLHUP) != 0) {
    // The host closed the port: what was half received is gone.
    m_slaveClosed = true;
    m_deframer.Reset();
    return;
  }
  m_hostSeen = true;
  if (m_slaveClosed) {
    m_slaveClosed = false;
    ++m_state->hostOpens;
    m_port.MakeSlaveRaw();
    m_deframer.Reset();
  }
  uint8_t buffer[16384];
  std::vector<RequestFrame> frames;
  long count;
  while ((count = m_port.Read(buffer, sizeof(buffer))) > 0) {
    m_deframer.Feed(buffer, static_cast<size_t>(count), &frames);
    // A read that did not fill the buffer took all there was; once it ended
    // a frame, the host waits for the answer and sends nothing more, so a
    // further read would only say so.
    if (!frames.empty() && static_cast<size_t>(count) < sizeof(buffer)) {
      break;
    }
  }
  for (const RequestFrame& frame : frames) {
    OnFrame(frame, now);
  }
}

void PhoneLoop::ServiceTimers(Clock::time_point now) {
  std::stable_sort(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  while (!m_pending.empty() && m_pending.front().due <= now) {
    Pending pending = std::move(m_pending.front());
    m_pending.erase(m_pending.begin());
    if (pending.unplug) {
      PullCable(pending, now);
    } else {
      WritePending(pending, now);
    }
  }
  if (m_state->mode == Mode::kRestarting && m_restartDue <= now) {
    m_state->mode = m_state->restartTarget;
    m_state->openMode = -1;
    ++m_state->restarts;
    m_deframer.Reset();
  }
  if (m_replugWanted && m_replugDue <= now) {
    if (m_newPhone) {
      *m_state = StartState(*m_options, m_state->phone + 1);
      m_occurrences.clear();
      m_newPhone = false;
    }
    std::string error;
    if (Plug(&error)) {
      m_replugWanted = false;
    } else {
      fprintf(stderr, "phone-sim: replug failed: %s\n", error.c_str());
      m_replugDue = now + milliseconds(100);
    }
  }
  m_hostSeen = false;
}

void PhoneLoop::WritePending(Pending& pending, Clock::time_point now) {
  // With no host on the line the answer goes nowhere. A pty would keep it
  // for the next open, which no serial line does.
  const bool hostThere = (m_hostSeen && m_port.IsPlugged() && !m_unplugging) || m_port.SlaveOpen();
  if (!hostThere && !pending.bytes.empty()) {
    ++m_state->answersDropped;
  } else if (!pending.bytes.empty()) {
    size_t count = pending.bytes.size();
    if (pending.hangupAfter >= 0) {
      count = std::min(count, static_cast<size_t>(pending.hangupAfter));
    }
    // One write call per answer part: the host's reader takes what one read
    // finds as the whole answer. A failed write (full buffer) loses the
    // answer.
    if (count > 0) {
      m_port.Write(pending.bytes.data(), count);
      ++m_state->answersWritten;
      m_state->answerBytes += count;
    }
  }
  ApplySwitch(pending.then, now);
  if (pending.hangupAfter >= 0) {
    // From here on the phone is gone: it hears and says nothing more. The
    // master is closed a moment after the last byte, since closing it at
    // once would take the bytes still in the host's queue with it.
    m_unplugging = true;
    DropPending(now);
    Pending pull;
    pull.due = pending.hangupAfter > 0 ? now + kPullDelay : now;
    pull.seq = ++m_seq;
    pull.unplug = true;
    pull.replugMs = pending.replugMs;
    pull.newPhone = pending.newPhone;
    m_pending.push_back(std::move(pull));
  }
}

void PhoneLoop::PullCable(const Pending& pending, Clock::time_point now) {
  if (!m_port.IsPlugged()) {
    return;
  }
  m_unplugging = false;
  m_port.Unplug();
  m_state->device.clear();
  ++m_state->hangups;
  DropPending(now);
  m_replugWanted = true;
  m_newPhone = pending.newPhone;
  m_replugDue = now + milliseconds(pending.replugMs);
}

void PhoneLoop::DropPending(Clock::time_point now) {
  // The answers are lost, but the phone still changes mode as they would
  // have made it. Taken out first: a switch that restarts the phone drops
  // pending answers itself.
  std::vector<Pending> lost;
  lost.swap(m_pending);
  for (Pending& pending : lost) {
    ApplySwitch(pending.then, now);
  }
}

void PhoneLoop::ApplySwitch(const ModeSwitch& change, Clock::time_point now) {
  if (!change.wanted) {
    return;
  }
  if (change.delayMs == 0) {
    m_state->mode = change.target;
    return;
  }
  m_state->mode = Mode::kRestarting;
  m_state->restartTarget = change.target;
  m_restartDue = now + milliseconds(change.delayMs);
  // A restart ends the program that was answering: answers it still held
  // back (a late one) are never sent, as on a real phone, and cannot land
  // in the next program's exchanges. A cable pull already under way stays.
  m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                 [](const Pending& pending) { return !pending.unplug; }),
                  m_pending.end());
}

void PhoneLoop::Log(RequestLogEntry entry, Clock::time_point now) {
  entry.seconds = std::chrono::duration<double>(now - m_start).count();
  m_state->requests.push_back(std::move(entry));
}

const FaultRule* PhoneLoop::MatchFault(const std::string& name, unsigned occurrence) const {
  for (const FaultRule& rule : m_options->faults) {
    if (rule.Matches(name, occurrence)) {
      return &rule;
    }
  }
  return nullptr;
}

}  // namespace phonesim
