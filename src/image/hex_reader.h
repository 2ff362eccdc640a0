// Readers over an open image or loader file (Intel HEX text), and the one
// block walk shared by the loader download and the streaming write.
#ifndef ODM_IMAGE_HEX_READER_H
#define ODM_IMAGE_HEX_READER_H

#include <cstdint>
#include <functional>

class CImageFile;
class DownloadProtocol;

// Image formats by the file's first character.
enum : int {
  IMAGE_FORMAT_NONE = 0,
  IMAGE_FORMAT_KEY1 = 2,  // '#'
  IMAGE_FORMAT_KEY2 = 3,  // '*'
};

// Intel HEX record types.
enum : uint8_t {
  HEX_RECORD_DATA = 0x00,
  HEX_RECORD_EOF = 0x01,
  HEX_RECORD_SEGMENT = 0x02,
  HEX_RECORD_START_SEGMENT = 0x03,
  HEX_RECORD_LINEAR = 0x04,
};

constexpr int HEX_BLOCK_MAX = 4096;

int64_t GetFileLength(CImageFile& file);
int ReadImageFormat(CImageFile& file);
// Reads up to and past the next ';' and its two-digit code; 0 at the end.
int FindSectionMarker(CImageFile& file);

// The send action gets the pending block (in the protocol's payload from
// position 0, at the address stored with SetWriteAddress), its length and the
// type of the record that forced the send. It returns WALK_CONTINUE, or a
// result >= 0 that stops the walk and is what the walk returns.
// The after-record action runs after every record the walk handled, the end
// record included, but not after one whose send stopped the walk.
constexpr int WALK_CONTINUE = -1;
// The walk returns this when the file ends before its end-of-file record
// (also inside a record); the block still pending is not sent.
constexpr int WALK_TRUNCATED = -2;
// The walk returns this when the end record has been handled; the file then
// stands behind that record's type field.
constexpr int WALK_DONE = -3;

using HexSendAction =
    std::function<int(DownloadProtocol& protocol, int nLength, uint8_t byRecordType)>;
using HexAfterRecordAction = std::function<void()>;

int WalkHexBlocks(CImageFile& file, DownloadProtocol& protocol, const HexSendAction& send,
                  const HexAfterRecordAction& afterRecord);

#endif  // ODM_IMAGE_HEX_READER_H
