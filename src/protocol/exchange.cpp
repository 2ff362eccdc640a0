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

// ReceiveFrame stops once this many bytes came; what the port holds by then
// is taken as the whole answer (a frame still arriving fails its FCS test
// and the exchange asks again).
constexpr size_t kFrameMinBytes = 5;
constexpr int kFrameMaxReads = 1000;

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
  for (int nRead = 0; nRead < kDiagMaxReads; ++nRead) {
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
  for (int nRead = 0; nRead < kFrameMaxReads && nReceived < kFrameMinBytes; ++nRead) {
    PlatformSleep(profile.dwWaitMs);
    nReceived += ReadIntoReceive(pComm, nReceived, profile.nBytesPerRead);
  }
  m_nAnswerLength = DeframeAnswer(m_abyReceive, nReceived);
  return IsIntactFrame(m_abyReceive, m_nAnswerLength) ? 1 : 0;
}

// Sends the request and reads answers until the classifier calls one final.
// A missing or broken answer, a malformed one and a rejection worth another
// try each count as an attempt; ignored answers set the count back to 1.
template <typename Classify>
int DownloadProtocol::RunExchange(CSerialComm* pComm, int nLength, int nProfile,
                                  Classify classify) {
  int nAttempts = 0;
  int nIgnored = 0;
  for (;;) {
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
    if (++nAttempts >= EXCHANGE_MAX_ATTEMPTS) {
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
