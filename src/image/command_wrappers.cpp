// One request per call, each in a fresh packet object, with one result shape.
#include "image/command_wrappers.h"

#include <cstring>

#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

// DIAG answers are read without retries of their own: one send and 20 more.
// A refusal ends the request at once: the phone would refuse again.
constexpr int DIAG_ATTEMPTS = 21;

int StreamReadProfile(uint8_t byCode) {
  switch (byCode) {
    case HELLO:  // the loader's answer to HELLO is long
      return READ_PROFILE_HELLO;
    case OPEN_IMAGE:
    case CLOSE:
      return READ_PROFILE_SLOW;
    default:
      return READ_PROFILE_FAST;
  }
}

// The result record starts clean, so that an answer the exchange does not
// classify leaves a defined code behind.
ExchangeResult* ClearResult(ExchangeResult* pResult) {
  memset(pResult, 0, sizeof(*pResult));
  return pResult;
}

// What the wrappers report when the exchange gave up without a valid answer.
ExchangeResult* MarkNoAnswer(ExchangeResult* pResult) {
  pResult->byResult = RESULT_FAILED;
  pResult->byDetail = RESULT_NO_ANSWER_DETAIL;
  return pResult;
}

}  // namespace

int SendDiagCommand(CSerialComm* pComm, uint8_t byCode) {
  DownloadProtocol protocol;
  return protocol.ExchangeDiag(pComm, protocol.BuildDiagRequest(byCode), byCode, DIAG_ATTEMPTS);
}

int SendDiagZanCommand(CSerialComm* pComm, uint8_t byCode) {
  DownloadProtocol protocol;
  return protocol.ExchangeDiag(pComm, protocol.BuildDiagZanRequest(byCode), byCode, DIAG_ATTEMPTS);
}

ExchangeResult* SendDloadCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode) {
  DownloadProtocol protocol;
  const int nFrame = protocol.BuildDloadRequest(byCode, 0);
  if (protocol.ExchangeDload(pComm, nFrame, ClearResult(pResult), READ_PROFILE_FAST, nullptr,
                             nullptr) != 1) {
    return MarkNoAnswer(pResult);
  }
  return pResult;
}

ExchangeResult* SendStreamCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                  uint8_t byMode, uint32_t dwValue) {
  DownloadProtocol protocol;
  const int nFrame = protocol.BuildStreamRequest(byCode, 0, byMode, dwValue);
  if (protocol.ExchangeStream(pComm, nFrame, ClearResult(pResult), StreamReadProfile(byCode)) !=
      1) {
    return MarkNoAnswer(pResult);
  }
  return pResult;
}

ExchangeResult* SendStreamImageCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                       uint8_t byMode) {
  DownloadProtocol protocol;
  const int nFrame = protocol.BuildStreamRequest(byCode, 0, byMode, 0);
  if (protocol.ExchangeStreamImage(pComm, nFrame, ClearResult(pResult), StreamReadProfile(byCode),
                                   byCode) != 1) {
    return MarkNoAnswer(pResult);
  }
  return pResult;
}

ExchangeResult* SendExtendedCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                    uint8_t* pbyOut, VersionInfo* pVersionOut) {
  DownloadProtocol protocol;
  const int nFrame = protocol.BuildExtendedRequest(byCode);
  if (protocol.ExchangeDload(pComm, nFrame, ClearResult(pResult), READ_PROFILE_SLOW, pbyOut,
                             pVersionOut) != 1) {
    return MarkNoAnswer(pResult);
  }
  return pResult;
}

ExchangeResult* QueryExtendedValue(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                   uint32_t* pdwValue) {
  DownloadProtocol protocol;
  const int nFrame = protocol.BuildExtendedRequest(byCode);
  if (protocol.ExchangeDloadQuery(pComm, nFrame, ClearResult(pResult), READ_PROFILE_SLOW,
                                  pdwValue) != 1) {
    return MarkNoAnswer(pResult);
  }
  return pResult;
}
