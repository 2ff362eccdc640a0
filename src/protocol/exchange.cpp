// The exchanges of DownloadProtocol: the only code of the packet layer that
// touches the port. Reads wake as bytes land (CSerialComm::ReadWait) and
// every time-out is a deadline on the platform's monotonic clock, so an
// answer is handled the moment it is there and a silent phone is given up
// on after the same time on a fine or a coarse system timer. Every read is
// bounded by the receive buffer's room.
#include <cstdio>
#include <cstring>

#include "job/job_record.h"
#include "log/log_writer.h"
#include "platform/platform.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "serial/CSerialComm.h"

namespace {

// The DIAG answer is short and the phone sends it in one go: it is waited
// for as long as five 100 ms polls once took, and read up to 80 bytes at a
// time, 400 in all.
constexpr uint32_t kDiagWindowMs = 500;
constexpr size_t kDiagBytesPerRead = 80;
constexpr size_t kDiagMaxBytes = 400;

// ReceiveFrame waits for the start of an answer: its first five bytes (or
// less that hold the end of a frame).
constexpr size_t kFrameStartBytes = 5;
// Once bytes have come, an answer that has not reached its closing flag is
// read on until the line has been quiet this long. Real lines deliver in
// pieces: a UART about 11 bytes a millisecond, a USB adapter in bursts up to
// its latency timer (16 ms by default) apart.
constexpr uint32_t kFrameQuietMs = 100;

// Before a resend, what is left of an abandoned answer is read and dropped
// until the line has been quiet this long since its last byte: a USB
// adapter holds received bytes up to its latency timer (16 ms by default),
// out of the purge's reach. A phone that never falls quiet is not waited
// for longer than kResendDrainMaxMs.
constexpr uint32_t kResendQuietMs = 30;
constexpr uint32_t kResendDrainMaxMs = 1000;
constexpr int32_t kResendDrainBytesPerRead = 256;

bool IsGone(CSerialComm* pComm) { return pComm != nullptr && pComm->IsDeviceGone() != 0; }

// A DIAG answer has ended when its bytes end in a flag behind some content:
// a flag that opens a frame (the boot downloader's 7E 03 ...) ends nothing.
bool HasDiagAnswerEnd(const uint8_t* pbyData, size_t nLength) {
  if (nLength < 2 || pbyData[nLength - 1] != HDLC_FLAG) {
    return false;
  }
  for (size_t i = 0; i + 1 < nLength; ++i) {
    if (pbyData[i] != HDLC_FLAG) {
      return true;
    }
  }
  return false;
}

}  // namespace

size_t DownloadProtocol::ReadIntoReceive(CSerialComm* pComm, size_t nReceived, size_t nAsk,
                                         uint32_t dwWaitMs) {
  size_t nRoom = sizeof(m_abyReceive) - nReceived;
  if (nAsk > nRoom) {
    nAsk = nRoom;
  }
  if (pComm == nullptr || nAsk == 0) {
    return 0;
  }
  int32_t nRead = pComm->ReadWait(m_abyReceive + nReceived, static_cast<int32_t>(nAsk), dwWaitMs);
  if (nRead <= 0) {
    return 0;
  }
  m_qwLastByteMs = PlatformNowMs();
  m_bByteSeen = true;
  // A port that claims more than was asked is not believed beyond the ask.
  return static_cast<size_t>(nRead) < nAsk ? static_cast<size_t>(nRead) : nAsk;
}

int DownloadProtocol::SendRequest(CSerialComm* pComm, int nLength) {
  if (pComm == nullptr || nLength <= 0) {
    return 0;
  }
  if (nLength > PROTOCOL_BUFFER_SIZE) {
    nLength = PROTOCOL_BUFFER_SIZE;
  }
  return pComm->Write(m_abyTransmit, nLength);
}

bool DownloadProtocol::SendWhole(CSerialComm* pComm, int nLength) {
  if (pComm == nullptr) {
    return false;
  }
  const int nWritten = SendRequest(pComm, nLength);
  if (nWritten >= nLength) {
    return true;
  }
  char szLine[96];
  snprintf(szLine, sizeof(szLine), "Send failed: %d of %d bytes written (error %u)", nWritten,
           nLength, static_cast<unsigned>(pComm->GetLastError()));
  FlashRequest* pJob = g_pCurrentJob;
  if (pJob != nullptr) {
    WriteLogLine(pJob->szLogPath, szLine);
  }
  return false;
}

int DownloadProtocol::ReceiveDiagResponse(CSerialComm* pComm, uint8_t byCode) {
  const uint64_t qwDeadline = PlatformNowMs() + kDiagWindowMs;
  size_t nReceived = 0;
  while (!IsGone(pComm)) {
    const uint32_t dwLeft = PlatformMsUntil(qwDeadline);
    const size_t nAsk = kDiagMaxBytes - nReceived;
    nReceived += ReadIntoReceive(pComm, nReceived,
                                 nAsk < kDiagBytesPerRead ? nAsk : kDiagBytesPerRead, dwLeft);
    if (dwLeft == 0 || nReceived >= kDiagMaxBytes || HasDiagAnswerEnd(m_abyReceive, nReceived)) {
      break;
    }
  }
  m_nAnswerLength = nReceived;
  return CheckDiagAnswer(m_abyReceive, nReceived, byCode);
}

int DownloadProtocol::ReceiveFrame(CSerialComm* pComm, int nProfile) {
  const SReadProfile profile = GetReadProfile(nProfile);
  const uint64_t qwStartDeadline = PlatformNowMs() + profile.dwAnswerWaitMs;
  size_t nReceived = 0;
  // The clock is read no more than the deadlines need: the first wait has
  // all its time left, and a whole answer in one read sets no quiet time.
  uint32_t dwLeft = profile.dwAnswerWaitMs;
  while (nReceived < kFrameStartBytes && !HasFrameEnd(m_abyReceive, nReceived) && !IsGone(pComm)) {
    // The last read comes at the deadline itself: an answer landing then
    // still counts for this attempt.
    nReceived += ReadIntoReceive(pComm, nReceived, profile.nBytesPerRead, dwLeft);
    if (dwLeft == 0) {
      break;
    }
    dwLeft = PlatformMsUntil(qwStartDeadline);
  }
  // The rest of an answer that came in pieces. A whole answer in one read
  // (the usual case) ends here at once.
  uint64_t qwQuietDeadline = 0;
  while (nReceived > 0 && nReceived < sizeof(m_abyReceive) &&
         !HasFrameEnd(m_abyReceive, nReceived) && !IsGone(pComm)) {
    if (qwQuietDeadline == 0) {
      qwQuietDeadline = PlatformNowMs() + kFrameQuietMs;
    }
    const uint32_t dwLeft = PlatformMsUntil(qwQuietDeadline);
    const size_t nMore = ReadIntoReceive(pComm, nReceived, profile.nBytesPerRead, dwLeft);
    nReceived += nMore;
    if (nMore > 0) {
      qwQuietDeadline = PlatformNowMs() + kFrameQuietMs;
    } else if (dwLeft == 0) {
      break;
    }
  }
  m_nAnswerLength = DeframeAnswer(m_abyReceive, nReceived);
  return IsIntactFrame(m_abyReceive, m_nAnswerLength) ? 1 : 0;
}

void DownloadProtocol::PrepareResend(CSerialComm* pComm) {
  if (pComm == nullptr) {
    return;
  }
  pComm->DiscardInput();
  const uint64_t qwGiveUp = PlatformNowMs() + kResendDrainMaxMs;
  while (m_bByteSeen && !IsGone(pComm)) {
    const uint64_t qwQuiet = m_qwLastByteMs + kResendQuietMs;
    const uint32_t dwLeft = PlatformMsUntil(qwQuiet < qwGiveUp ? qwQuiet : qwGiveUp);
    if (dwLeft == 0) {
      return;
    }
    // The receive buffer's last answer has been judged already.
    if (pComm->ReadWait(m_abyReceive, kResendDrainBytesPerRead, dwLeft) > 0) {
      m_qwLastByteMs = PlatformNowMs();
    }
  }
}

int DownloadProtocol::ExchangeDiag(CSerialComm* pComm, int nLength, uint8_t byCode, int nAttempts) {
  for (int i = 0; i < nAttempts; ++i) {
    if (i > 0) {
      PrepareResend(pComm);
    }
    if (!SendWhole(pComm, nLength)) {
      return 0;
    }
    const int nAnswer = ReceiveDiagResponse(pComm, byCode);
    if (nAnswer != DIAG_NOT_ANSWERED) {
      // As for the exchanges below: the answer to a resend may still come.
      if (i > 0) {
        PrepareResend(pComm);
      }
      return nAnswer == DIAG_ACCEPTED ? 1 : 0;
    }
    if (IsGone(pComm)) {
      return 0;
    }
  }
  return 0;
}

// Sends the request and reads answers until the classifier calls one final.
// A missing or broken answer, a malformed one and a rejection worth another
// try each count as an attempt; ignored answers set the count back to 1.
template <typename Classify>
int DownloadProtocol::RunExchange(CSerialComm* pComm, int nLength, int nProfile,
                                  Classify classify) {
  int nAttempts = 0;
  int nIgnored = 0;
  for (bool bFirst = true;; bFirst = false) {
    if (!bFirst) {
      PrepareResend(pComm);
    }
    // A frame that did not go out whole gets no answer worth waiting for.
    if (!SendWhole(pComm, nLength)) {
      return 0;
    }
    if (ReceiveFrame(pComm, nProfile) != 0) {
      SAnswer answer = {m_abyReceive, m_nAnswerLength - FCS_SIZE};
      EAnswerVerdict verdict = classify(answer, nAttempts);
      if (verdict == ANSWER_FINAL) {
        // After a resend, the answer taken may be the late one to an earlier
        // send, with the answer to the resend still on its way: left on the
        // line, it would be read as the next request's answer.
        if (!bFirst) {
          PrepareResend(pComm);
        }
        return 1;
      }
      if (verdict == ANSWER_IGNORED) {
        if (++nIgnored >= EXCHANGE_MAX_IGNORED) {
          return 0;
        }
        nAttempts = 1;
        continue;
      }
    }
    // A device that has gone answers no retry.
    if (++nAttempts >= EXCHANGE_MAX_ATTEMPTS || IsGone(pComm)) {
      return 0;
    }
  }
}

namespace {

// The exchanges write their result record unconditionally; a caller that
// passes none gets its answers classified all the same.
ExchangeResult* ResultOrScratch(ExchangeResult* pResult, ExchangeResult* pScratch) {
  if (pResult != nullptr) {
    return pResult;
  }
  memset(pScratch, 0, sizeof(*pScratch));
  return pScratch;
}

}  // namespace

int DownloadProtocol::ExchangeDload(CSerialComm* pComm, int nLength, ExchangeResult* pResult,
                                    int nProfile, uint8_t* pbyOut, VersionInfo* pVersionOut) {
  ExchangeResult scratch;
  ExchangeResult* pRecord = ResultOrScratch(pResult, &scratch);
  return RunExchange(pComm, nLength, nProfile, [&](const SAnswer& answer, int nAttempts) {
    return ClassifyDloadAnswer(answer, nAttempts, pRecord, pbyOut, pVersionOut);
  });
}

int DownloadProtocol::ExchangeDloadQuery(CSerialComm* pComm, int nLength, ExchangeResult* pResult,
                                         int nProfile, uint32_t* pdwValueOut) {
  ExchangeResult scratch;
  ExchangeResult* pRecord = ResultOrScratch(pResult, &scratch);
  return RunExchange(pComm, nLength, nProfile, [&](const SAnswer& answer, int nAttempts) {
    return ClassifyDloadQueryAnswer(answer, nAttempts, pRecord, pdwValueOut);
  });
}

int DownloadProtocol::ExchangeStream(CSerialComm* pComm, int nLength, ExchangeResult* pResult,
                                     int nProfile) {
  ExchangeResult scratch;
  ExchangeResult* pRecord = ResultOrScratch(pResult, &scratch);
  return RunExchange(pComm, nLength, nProfile, [&](const SAnswer& answer, int) {
    return ClassifyStreamAnswer(answer, pRecord);
  });
}

int DownloadProtocol::ExchangeStreamImage(CSerialComm* pComm, int nLength, ExchangeResult* pResult,
                                          int nProfile, uint8_t byRequestCode) {
  ExchangeResult scratch;
  ExchangeResult* pRecord = ResultOrScratch(pResult, &scratch);
  return RunExchange(pComm, nLength, nProfile, [&](const SAnswer& answer, int) {
    return ClassifyStreamImageAnswer(answer, byRequestCode, pRecord);
  });
}
