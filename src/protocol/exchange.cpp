// The exchanges of DownloadProtocol: the only code of the packet layer that
// touches the port. Each poll sleeps through PlatformSleep first, so tests
// can compress time, and every read is bounded by the receive buffer's room.
#include <cstring>

#include "platform/platform.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "serial/CSerialComm.h"

namespace {

// The DIAG answer is short and the phone sends it in one go: a few slow polls.
constexpr int kDiagMaxReads = 5;
constexpr uint32_t kDiagWaitMs = 100;
constexpr size_t kDiagBytesPerRead = 80;

// ReceiveFrame waits this many polls for the start of an answer: its first
// five bytes (or less that hold the end of a frame).
constexpr int kFrameMaxReads = 1000;
constexpr size_t kFrameStartBytes = 5;
// Once bytes have come, an answer that has not reached its closing flag is
// read on until the line has been quiet this long. Real lines deliver in
// pieces: a UART about 11 bytes a millisecond, a USB adapter in bursts up to
// its latency timer (16 ms by default) apart.
constexpr uint32_t kFrameQuietMs = 100;

bool IsGone(CSerialComm* pComm) { return pComm != nullptr && pComm->IsDeviceGone() != 0; }

}  // namespace

size_t DownloadProtocol::ReadIntoReceive(CSerialComm* pComm, size_t nReceived, size_t nAsk) {
  size_t nRoom = sizeof(m_abyReceive) - nReceived;
  if (nAsk > nRoom) {
    nAsk = nRoom;
  }
  if (pComm == nullptr || nAsk == 0) {
    return 0;
  }
  int32_t nRead = pComm->Read(m_abyReceive + nReceived, static_cast<int32_t>(nAsk));
  if (nRead <= 0) {
    return 0;
  }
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

int DownloadProtocol::ReceiveDiagResponse(CSerialComm* pComm, uint8_t byCode) {
  size_t nReceived = 0;
  for (int nRead = 0; nRead < kDiagMaxReads && !IsGone(pComm); ++nRead) {
    PlatformSleep(kDiagWaitMs);
    nReceived += ReadIntoReceive(pComm, nReceived, kDiagBytesPerRead);
    if (nReceived > 0 && m_abyReceive[nReceived - 1] == HDLC_FLAG) {
      break;
    }
  }
  m_nAnswerLength = nReceived;
  return CheckDiagAnswer(m_abyReceive, nReceived, byCode);
}

int DownloadProtocol::ReceiveFrame(CSerialComm* pComm, int nProfile) {
  SReadProfile profile = GetReadProfile(nProfile);
  size_t nReceived = 0;
  for (int nRead = 0; nRead < kFrameMaxReads && nReceived < kFrameStartBytes &&
                      !HasFrameEnd(m_abyReceive, nReceived) && !IsGone(pComm);
       ++nRead) {
    PlatformSleep(profile.dwWaitMs);
    nReceived += ReadIntoReceive(pComm, nReceived, profile.nBytesPerRead);
  }
  // The rest of an answer that came in pieces. A whole answer in one read
  // (the usual case) ends here at once.
  uint32_t dwQuietMs = 0;
  while (nReceived > 0 && nReceived < sizeof(m_abyReceive) &&
         !HasFrameEnd(m_abyReceive, nReceived) && dwQuietMs < kFrameQuietMs && !IsGone(pComm)) {
    PlatformSleep(profile.dwWaitMs);
    const size_t nMore = ReadIntoReceive(pComm, nReceived, profile.nBytesPerRead);
    nReceived += nMore;
    dwQuietMs = nMore > 0 ? 0 : dwQuietMs + profile.dwWaitMs;
  }
  m_nAnswerLength = DeframeAnswer(m_abyReceive, nReceived);
  return IsIntactFrame(m_abyReceive, m_nAnswerLength) ? 1 : 0;
}

void DownloadProtocol::PrepareResend(CSerialComm* pComm) {
  if (pComm != nullptr) {
    pComm->DiscardInput();
  }
}

int DownloadProtocol::ExchangeDiag(CSerialComm* pComm, int nLength, uint8_t byCode, int nAttempts) {
  for (int i = 0; i < nAttempts; ++i) {
    if (i > 0) {
      PrepareResend(pComm);
    }
    SendRequest(pComm, nLength);
    const int nAnswer = ReceiveDiagResponse(pComm, byCode);
    if (nAnswer != DIAG_NOT_ANSWERED) {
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
    SendRequest(pComm, nLength);
    if (ReceiveFrame(pComm, nProfile) != 0) {
      SAnswer answer = {m_abyReceive, m_nAnswerLength - FCS_SIZE};
      EAnswerVerdict verdict = classify(answer, nAttempts);
      if (verdict == ANSWER_FINAL) {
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
