// The flash loader into the phone's RAM: CMD_WRITE per block, then CMD_GO.
#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image/image_transfer.h"
#include "protocol/DownloadProtocol.h"
#include "protocol/answer_tables.h"

namespace {

int SendLoaderBlock(CSerialComm* pComm, DownloadProtocol& protocol, int nLength) {
  // The builder sends only the low 24 bits of the block address.
  const int nFrame = protocol.BuildDloadRequest(CMD_WRITE, nLength);
  ExchangeResult result = {};
  if (protocol.ExchangeDload(pComm, nFrame, &result, READ_PROFILE_FAST, nullptr, nullptr) != 1 ||
      result.byResult != RESULT_ACCEPTED) {
    return 0;
  }
  return WALK_CONTINUE;
}

}  // namespace

int DownloadLoader(CImageFile& file, CSerialComm* pComm) {
  DownloadProtocol protocol;
  const int nWalk = WalkHexBlocks(
      file, protocol,
      [pComm](DownloadProtocol& proto, int nLength, uint8_t) {
        return SendLoaderBlock(pComm, proto, nLength);
      },
      nullptr);
  // A refused block, or a file cut off before its end record: the loader in
  // RAM is incomplete and must not be started.
  if (nWalk != WALK_DONE) {
    return 0;
  }
  const int nFrame = protocol.BuildDloadRequest(CMD_GO, 0);
  ExchangeResult result = {};
  // The phone jumps into the loader on CMD_GO; any valid answer shows that it
  // took the request, whatever its code.
  return protocol.ExchangeDload(pComm, nFrame, &result, READ_PROFILE_FAST, nullptr, nullptr) == 1
             ? 1
             : 0;
}
