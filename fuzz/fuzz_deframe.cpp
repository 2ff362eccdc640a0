// Deframing and answer classification over arbitrary received bytes.
//
// Properties checked beyond the sanitizers:
//  - deframing never grows the answer and reads nothing past it;
//  - every classifier gives exactly one verdict: a final answer writes a
//    result code from its table, a malformed or ignored one leaves the
//    caller's record as it was; a log text always ends within the record;
//  - the same bytes, framed the way the phone frames an answer (flag,
//    content, FCS, stuffing, flag), deframe back to the content and pass the
//    FCS test.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "protocol/framing.h"
#include "table_results.h"

namespace {

void Require(bool bHolds) {
  if (!bHolds) {
    abort();
  }
}

bool IsVerdict(EAnswerVerdict verdict) {
  return verdict == ANSWER_FINAL || verdict == ANSWER_RETRY || verdict == ANSWER_IGNORED ||
         verdict == ANSWER_MALFORMED;
}

// Runs one classifier on a fresh record and checks its contract.
template <typename Classify>
void CheckClassifier(Classify classify) {
  ExchangeResult pristine;
  memset(&pristine, odm_fuzz::kUntouched, sizeof(pristine));
  ExchangeResult result = pristine;
  const EAnswerVerdict verdict = classify(&result);
  Require(IsVerdict(verdict));
  if (verdict == ANSWER_FINAL) {
    Require(odm_fuzz::IsTableResult(result.byResult));
  }
  if (verdict == ANSWER_MALFORMED || verdict == ANSWER_IGNORED) {
    Require(memcmp(&result, &pristine, sizeof(result)) == 0);
  }
  if (result.byResult == RESULT_STREAM_LOG) {
    Require(memchr(result.szText, 0, sizeof(result.szText)) != nullptr);
  }
}

void ClassifyAll(const SAnswer& answer, uint8_t bySelector) {
  const int nAttempts = bySelector & 7;
  uint8_t byOut = 0;
  VersionInfo version = {};
  uint32_t dwValue = 0;
  CheckClassifier([&](ExchangeResult* p) {
    return ClassifyDloadAnswer(answer, nAttempts, p, &byOut, &version);
  });
  CheckClassifier([&](ExchangeResult* p) {
    return ClassifyDloadAnswer(answer, nAttempts, p, nullptr, nullptr);
  });
  CheckClassifier(
      [&](ExchangeResult* p) { return ClassifyDloadQueryAnswer(answer, nAttempts, p, &dwValue); });
  CheckClassifier([&](ExchangeResult* p) { return ClassifyStreamAnswer(answer, p); });
  CheckClassifier([&](ExchangeResult* p) { return ClassifyStreamImageAnswer(answer, CLOSE, p); });
  CheckClassifier(
      [&](ExchangeResult* p) { return ClassifyStreamImageAnswer(answer, OPEN_IMAGE, p); });
}

void DeframeReceived(const uint8_t* pbyData, size_t nSize) {
  // The receive buffer of the packet object holds at most this much.
  const size_t nReceived = nSize < PROTOCOL_BUFFER_SIZE ? nSize : PROTOCOL_BUFFER_SIZE;
  // Exactly the received bytes on the heap, so a read past them is caught.
  std::vector<uint8_t> buffer(pbyData, pbyData + nReceived);
  const size_t nContent = DeframeAnswer(buffer.data(), nReceived);
  Require(nContent <= nReceived);
  if (IsIntactFrame(buffer.data(), nContent)) {
    Require(nContent >= FRAME_MIN_CONTENT);
    ClassifyAll({buffer.data(), nContent - FCS_SIZE}, nSize > 0 ? pbyData[0] : 0);
  }
  // Classifiers also see runs that never passed the FCS test.
  ClassifyAll({buffer.data(), nContent}, nSize > 0 ? pbyData[nSize - 1] : 0);
  const uint8_t byCode = nSize > 0 ? pbyData[0] : 0;
  const int nDiag = CheckDiagAnswer(pbyData, nReceived, byCode);
  Require(nDiag == DIAG_NOT_ANSWERED || nDiag == DIAG_ACCEPTED || nDiag == DIAG_REFUSED);
}

void RoundTrip(const uint8_t* pbyData, size_t nSize) {
  if (nSize == 0 || nSize > 4096) {
    return;
  }
  std::vector<uint8_t> frame(nSize + 4);
  frame[0] = HDLC_FLAG;
  memcpy(frame.data() + 1, pbyData, nSize);
  const size_t nEnd = AppendFcs(frame.data(), 1, nSize + 1);
  frame[nEnd] = HDLC_FLAG;
  std::vector<uint8_t> wire(2 * frame.size());
  const size_t nWire = StuffFrame(frame.data(), nEnd + 1, wire.data(), wire.size());
  Require(nWire >= nEnd + 1);
  wire.resize(nWire);
  const size_t nContent = DeframeAnswer(wire.data(), nWire);
  Require(nContent == nSize + FCS_SIZE);
  Require(memcmp(wire.data(), pbyData, nSize) == 0);
  Require(IsIntactFrame(wire.data(), nContent));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize) {
  DeframeReceived(pbyData, nSize);
  RoundTrip(pbyData, nSize);
  return 0;
}
