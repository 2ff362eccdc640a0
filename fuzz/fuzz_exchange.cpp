// The command wrappers and their exchange loops against a phone that says
// whatever the input says, through the scripted port double (no waits: the
// sleep hook returns at once).
//
// Input: one selector byte (which wrapper, which request), then replies,
// one per send: a length byte L (0: this send gets no answer), a split byte S
// (0: the reply arrives whole, else its first S bytes arrive one read
// earlier than the rest), then L reply bytes. Sends beyond the replies get no
// answer.
//
// Properties checked beyond the sanitizers: every wrapper ends within its
// bounds of sends and reads, never asks a read for more than the largest
// profile's count, and reports a result code from its tables (RESULT_FAILED
// with RESULT_NO_ANSWER_DETAIL when no answer came); a DIAG wrapper yields 0
// or 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/command_wrappers.h"
#include "platform/test_hooks.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"
#include "support/scripted_port.h"
#include "table_results.h"

namespace {

void Require(bool bHolds) {
  if (!bHolds) {
    abort();
  }
}

void NoSleep(uint32_t) {}

// Returns the number of pieces the replies arrive in.
int ScriptReplies(odm_test::ScriptedPort& port, const uint8_t* p, size_t n) {
  int nPieces = 0;
  size_t i = 0;
  while (i + 2 <= n) {
    const size_t nLength = p[i];
    const size_t nSplit = p[i + 1];
    i += 2;
    const size_t nTake = nLength < n - i ? nLength : n - i;
    odm_test::Bytes bytes(p + i, p + i + nTake);
    i += nTake;
    if (bytes.empty()) {
      port.Silence();
    } else if (nSplit == 0 || nSplit >= bytes.size()) {
      port.Answer(std::move(bytes));
      nPieces += 1;
    } else {
      port.AnswerSplit(std::move(bytes), {nSplit});
      nPieces += 2;
    }
  }
  return nPieces;
}

// Sends an exchange may make. Failed attempts end it at the 20th; an
// ignored answer sets the count back to 1, and the 20th ignored answer ends
// it. At most: 19 failures, then 19 times an ignored answer followed by 18
// failures, then the last ignored answer (or failure).
constexpr int kMaxSends =
    (EXCHANGE_MAX_ATTEMPTS - 1) + (EXCHANGE_MAX_IGNORED - 1) * (1 + EXCHANGE_MAX_ATTEMPTS - 2) + 1;
constexpr int kDiagAttempts = 21;
// Reads an answer may take: polls for its start (fewer than five bytes
// without a closing flag keep it waiting, as silence does), then, once bytes
// have come, polls until the line has been quiet 100 ms; every piece that
// arrives starts the quiet time afresh.
constexpr int kStartPolls = 1000;
constexpr int kQuietPolls = 100;

void RunWrapper(uint8_t bySelector, odm_test::ScriptedPort& port, int nPieces) {
  ExchangeResult result;
  memset(&result, odm_fuzz::kUntouched, sizeof(result));
  static const uint8_t kStreamCodes[] = {HELLO, SECURITY_MODE, CLOSE,
                                         RESET, OPEN_IMAGE,    ERASE_BLOCK};
  uint8_t byOut = 0;
  VersionInfo version = {};
  uint32_t dwValue = 0;
  switch (bySelector % 8) {
    case 0: {
      const int n = SendDiagCommand(&port, (bySelector & 8) ? DIAG_CONTROL_F : DIAG_DLOAD_F);
      Require(n == 0 || n == 1);
      Require(port.Sends() <= kDiagAttempts);
      return;
    }
    case 1: {
      const int n = SendDiagZanCommand(&port, DIAG_ZAN_CMD_F);
      Require(n == 0 || n == 1);
      Require(port.Sends() <= kDiagAttempts);
      return;
    }
    case 2:
      SendDloadCommand(&result, &port, (bySelector & 8) ? CMD_NOP : CMD_BATCHECK);
      break;
    case 3:
      SendExtendedCommand(&result, &port, VERSION_READ, &byOut, &version);
      break;
    case 4:
      QueryExtendedValue(&result, &port, CMD_READ_QFUSE_MODEL_ID_REQ, &dwValue);
      break;
    case 5:
      SendStreamCommand(&result, &port, kStreamCodes[(bySelector >> 3) % 6], bySelector >> 5, 189);
      break;
    default:
      SendStreamImageCommand(&result, &port, (bySelector & 8) ? CLOSE : OPEN_IMAGE,
                             bySelector >> 4);
      break;
  }
  Require(odm_fuzz::IsTableResult(result.byResult));
  if (result.byResult == RESULT_STREAM_LOG) {
    Require(memchr(result.szText, 0, sizeof(result.szText)) != nullptr);
  }
  Require(port.Sends() >= 1 && port.Sends() <= kMaxSends);
  Require(port.Reads() <= port.Sends() * (kStartPolls + kQuietPolls) + nPieces * kQuietPolls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize) {
  if (nSize == 0) {
    return 0;
  }
  PlatformSetSleepHook(NoSleep);
  odm_test::ScriptedPort port;
  const int nPieces = ScriptReplies(port, pbyData + 1, nSize - 1);
  RunWrapper(pbyData[0], port, nPieces);
  Require(port.LargestReadAsked() <= 1024);
  return 0;
}
