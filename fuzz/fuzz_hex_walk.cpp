// The Intel HEX readers and the block walk over arbitrary file contents.
//
// Input: one selector byte, then the file. Selector bit 0: read the file as
// a main image (format marker, then every section found by its marker) or as
// a loader (one walk from the start); the upper bits stop the walk at a
// chosen block, as a refused send does.
//
// Properties checked beyond the sanitizers: every block handed to the send
// action holds 1 to 4096 bytes and was forced by a known record type; the
// walk ends with the end record, the end of the file or the send's own
// result; the read position only moves forward and never passes the file's
// length; the file length is reported without moving the position.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "protocol/DownloadProtocol.h"

namespace {

void Require(bool bHolds) {
  if (!bHolds) {
    abort();
  }
}

// One in-memory file for the whole run, opened by path as the job opens files.
int FileDescriptor() {
  static const int fd = memfd_create("odm-fuzz-hex", 0);
  Require(fd >= 0);
  return fd;
}

std::string WriteInput(const uint8_t* pbyData, size_t nSize) {
  const int fd = FileDescriptor();
  Require(ftruncate(fd, 0) == 0);
  Require(pwrite(fd, pbyData, nSize, 0) == static_cast<ssize_t>(nSize));
  return "/proc/self/fd/" + std::to_string(fd);
}

struct SWalkCheck {
  CImageFile* pFile;
  int64_t nLength;
  int nStopAt;  // block number whose send stops the walk; -1: never
  int nBlocks = 0;
  int64_t nLastPos = 0;

  void Position() {
    const int64_t nPos = pFile->Tell();
    Require(nPos >= nLastPos && nPos <= nLength);
    nLastPos = nPos;
  }

  int Walk(DownloadProtocol& protocol) {
    const int nResult = WalkHexBlocks(
        *pFile, protocol,
        [this](DownloadProtocol&, int nLength, uint8_t byType) {
          Require(nLength >= 1 && nLength <= HEX_BLOCK_MAX);
          Require(byType <= HEX_RECORD_LINEAR);
          Position();
          return nBlocks++ == nStopAt ? 2 : WALK_CONTINUE;
        },
        [this] { Position(); });
    Require(nResult == WALK_DONE || nResult == WALK_TRUNCATED || nResult == 2);
    Position();
    return nResult;
  }
};

void ReadAsImage(CImageFile& file, SWalkCheck& check) {
  const int nFormat = ReadImageFormat(file);
  Require(nFormat == IMAGE_FORMAT_NONE || nFormat == IMAGE_FORMAT_KEY1 ||
          nFormat == IMAGE_FORMAT_KEY2);
  check.Position();
  // Every section a job could read: at most the main image's seven and
  // FLEX_FS, but a hostile file may hold many.
  for (int nSection = 0; nSection < 64; ++nSection) {
    const int nCode = FindSectionMarker(file);
    Require(nCode >= 0 && nCode <= 0xFF);
    check.Position();
    if (nCode == 0) {
      return;
    }
    DownloadProtocol protocol;
    if (check.Walk(protocol) != WALK_DONE) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyData, size_t nSize) {
  if (nSize == 0) {
    return 0;
  }
  const std::string path = WriteInput(pbyData + 1, nSize - 1);
  CImageFile file;
  Require(file.Open(path.c_str()));
  const int64_t nLength = static_cast<int64_t>(nSize - 1);
  Require(GetFileLength(file) == nLength && file.Tell() == 0);
  SWalkCheck check{&file, nLength, pbyData[0] >> 1 == 0x7F ? -1 : pbyData[0] >> 1};
  if ((pbyData[0] & 1) != 0) {
    ReadAsImage(file, check);
  } else {
    DownloadProtocol protocol;
    check.Walk(protocol);
  }
  Require(GetFileLength(file) == nLength);
  return 0;
}
