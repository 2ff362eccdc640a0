// A scripted stand-in for the serial port, for tests of the packet layer and
// of everything above it that needs exact control over what the phone says.
//
// It derives from CSerialComm through its protected constructor (a port that
// is not open) and overrides its reads, Write and DiscardInput. It behaves
// like the real port as the packet layer sees it: Read never waits and
// returns what has arrived, at most the count asked; ReadWait, when nothing
// has, waits (through PlatformSleepUntil, so on the test's compressed or
// virtual clock) until the next bytes are due or its time-out passes; bytes
// not read stay for later reads, across sends, as late answers do.
//
// Time is the platform's clock (PlatformNowMs): a test that freezes the
// clock hook and swallows sleeps runs on purely virtual milliseconds. The
// script is a queue of replies, one per send: every Write takes the next
// reply (or the default reply once the queue is empty) and schedules its
// bytes to arrive, from the moment of the send:
//   - Answer(bytes)                  the whole reply is there at once;
//   - AnswerSplit(bytes, {3, 2, ...}) piece k arrives k ms after the first;
//                                    bytes beyond the listed pieces come as
//                                    one last piece;
//   - AnswerDelayed(bytes, n)        the reply arrives n ms after the send;
//   - Silence()                      this send gets no answer at all;
//   - Preload(bytes)                 bytes waiting before anything is sent.
// With no default reply set, sends beyond the script get silence.
// DiscardInput drops the bytes that have arrived and not been read (pieces
// still to come arrive later, as on a line); TailAfterDiscard(bytes, n) plays
// a USB adapter that still held those bytes at the purge and delivers them n
// ms after it. VanishAtSend(n) pulls the device at the n-th send: from then
// on it reports itself gone. ShortWriteAtSend(n) makes the n-th send time
// out half-way, as a driver that could not get the bytes out: the write
// returns half the count, and the cut-off frame gets no answer.
//
// It records every write, counts sends, reads and discards, and notes the
// largest count any Read asked for and the total asked, so tests can check
// bounds.
#ifndef ODM_TESTS_SUPPORT_SCRIPTEDPORT_H
#define ODM_TESTS_SUPPORT_SCRIPTEDPORT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "serial/CSerialComm.h"

namespace odm_test {

using Bytes = std::vector<uint8_t>;

struct Reply {
  Bytes bytes;
  std::vector<size_t> pieces;  // sizes of successive pieces; empty: all at once
  int nDelayMs = 0;            // from the send to the first piece
  int nGapMs = 1;              // between pieces
};

class ScriptedPort : public CSerialComm {
 public:
  ScriptedPort() = default;

  ScriptedPort& Answer(Bytes bytes) { return Queue({std::move(bytes), {}, 0}); }
  ScriptedPort& AnswerSplit(Bytes bytes, std::vector<size_t> pieces) {
    return Queue({std::move(bytes), std::move(pieces), 0});
  }
  ScriptedPort& AnswerDelayed(Bytes bytes, int nDelayMs) {
    return Queue({std::move(bytes), {}, nDelayMs});
  }
  ScriptedPort& Silence() { return Queue({}); }
  ScriptedPort& Queue(Reply reply) {
    m_script.push_back(std::move(reply));
    return *this;
  }
  // Reply to every send once the script has run out.
  void SetDefaultReply(Reply reply) {
    m_defaultReply = std::move(reply);
    m_bHasDefault = true;
  }
  void Preload(const Bytes& bytes) {
    m_available.insert(m_available.end(), bytes.begin(), bytes.end());
  }

  void VanishAtSend(int nSend) { m_nVanishAtSend = nSend; }
  void ShortWriteAtSend(int nSend) { m_nShortAtSend = nSend; }
  void TailAfterDiscard(Bytes bytes, int nDelayMs) {
    m_tail = std::move(bytes);
    m_nTailDelayMs = nDelayMs;
  }

  int Sends() const { return static_cast<int>(m_written.size()); }
  int Discards() const { return m_nDiscards; }
  const std::vector<Bytes>& Written() const { return m_written; }
  int Reads() const { return m_nReads; }
  int32_t LargestReadAsked() const { return m_nLargestAsk; }
  int64_t TotalReadAsked() const { return m_nTotalAsked; }
  size_t BytesNotRead() const {
    size_t n = m_available.size();
    for (const Arrival& a : m_arrivals) n += a.bytes.size();
    return n;
  }
  void ResetCounters() {
    m_nReads = 0;
    m_nLargestAsk = 0;
    m_nTotalAsked = 0;
  }

  int32_t ReadWait(void* pBuffer, int32_t nCount, uint32_t dwTimeoutMs) override {
    const uint64_t qwDeadline = PlatformNowMs() + dwTimeoutMs;
    DeliverArrivals();
    if (m_available.empty() && !m_bDeviceGone) {
      uint64_t qwWake = qwDeadline;
      if (!m_arrivals.empty()) qwWake = std::min(qwWake, m_arrivals.front().qwAtMs);
      PlatformSleepUntil(qwWake);
    }
    return Read(pBuffer, nCount);
  }

  int32_t Read(void* pBuffer, int32_t nCount) override {
    ++m_nReads;
    m_nLargestAsk = std::max(m_nLargestAsk, nCount);
    DeliverArrivals();
    if (nCount <= 0) return 0;
    m_nTotalAsked += nCount;
    size_t n = std::min(static_cast<size_t>(nCount), m_available.size());
    std::copy(m_available.begin(), m_available.begin() + static_cast<std::ptrdiff_t>(n),
              static_cast<uint8_t*>(pBuffer));
    m_available.erase(m_available.begin(), m_available.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }

  int DiscardInput() override {
    ++m_nDiscards;
    DeliverArrivals();
    m_available.clear();
    if (!m_tail.empty()) {
      AddArrival({PlatformNowMs() + static_cast<uint64_t>(m_nTailDelayMs), std::move(m_tail)});
      m_tail.clear();
    }
    return 1;
  }

  int32_t Write(const void* pBuffer, int32_t nCount) override {
    const uint8_t* p = static_cast<const uint8_t*>(pBuffer);
    if (Sends() + 1 == m_nShortAtSend) {
      const int32_t nHalf = std::max(nCount, 0) / 2;
      m_written.emplace_back(p, p + nHalf);
      m_dwLastError = 110;  // the time-out of the write
      return nHalf;
    }
    m_written.emplace_back(p, p + std::max(nCount, 0));
    if (Sends() == m_nVanishAtSend) {
      m_bDeviceGone = true;
    }
    if (!m_script.empty()) {
      Schedule(m_script.front());
      m_script.pop_front();
    } else if (m_bHasDefault) {
      Schedule(m_defaultReply);
    }
    return nCount;
  }

 private:
  struct Arrival {
    uint64_t qwAtMs;
    Bytes bytes;
  };

  void Schedule(const Reply& reply) {
    uint64_t nAt = PlatformNowMs() + static_cast<uint64_t>(reply.nDelayMs);
    size_t nPos = 0;
    for (size_t nPiece : reply.pieces) {
      size_t n = std::min(nPiece, reply.bytes.size() - nPos);
      AddArrival({nAt, Bytes(reply.bytes.begin() + static_cast<std::ptrdiff_t>(nPos),
                             reply.bytes.begin() + static_cast<std::ptrdiff_t>(nPos + n))});
      nAt += static_cast<uint64_t>(reply.nGapMs);
      nPos += n;
    }
    if (nPos < reply.bytes.size()) {
      AddArrival(
          {nAt, Bytes(reply.bytes.begin() + static_cast<std::ptrdiff_t>(nPos), reply.bytes.end())});
    }
  }

  // Kept in order of arrival; pieces due at the same read keep their order.
  void AddArrival(Arrival arrival) {
    auto it =
        std::upper_bound(m_arrivals.begin(), m_arrivals.end(), arrival.qwAtMs,
                         [](uint64_t nAt, const Arrival& other) { return nAt < other.qwAtMs; });
    m_arrivals.insert(it, std::move(arrival));
  }

  void DeliverArrivals() {
    const uint64_t qwNow = PlatformNowMs();
    while (!m_arrivals.empty() && m_arrivals.front().qwAtMs <= qwNow) {
      const Bytes& b = m_arrivals.front().bytes;
      m_available.insert(m_available.end(), b.begin(), b.end());
      m_arrivals.pop_front();
    }
  }

  std::deque<Reply> m_script;
  Reply m_defaultReply;
  bool m_bHasDefault = false;
  std::deque<Arrival> m_arrivals;
  std::deque<uint8_t> m_available;
  std::vector<Bytes> m_written;
  Bytes m_tail;
  int m_nTailDelayMs = 0;
  int m_nShortAtSend = 0;
  int m_nReads = 0;
  int m_nDiscards = 0;
  int m_nVanishAtSend = 0;
  int32_t m_nLargestAsk = 0;
  int64_t m_nTotalAsked = 0;
};

}  // namespace odm_test

#endif  // ODM_TESTS_SUPPORT_SCRIPTEDPORT_H
