// The small readers the flash sequence calls on an open image file.
#include "image/hex_reader.h"

#include "image/CImageFile.h"
#include "protocol/hex_field.h"

namespace {

// The word behind the format marker is at most this long; a longer run is
// left for the section search, which passes over it.
constexpr int MARKER_WORD_MAX = 255;

void SkipMarkerWord(CImageFile& file) {
  int nChar = file.PeekChar();
  while (IsHexBlank(nChar)) {
    file.Skip(1);
    nChar = file.PeekChar();
  }
  for (int i = 0; i < MARKER_WORD_MAX && nChar >= 0 && !IsHexBlank(nChar); ++i) {
    file.Skip(1);
    nChar = file.PeekChar();
  }
}

}  // namespace

int64_t GetFileLength(CImageFile& file) { return file.Length(); }

int ReadImageFormat(CImageFile& file) {
  if (GetFileLength(file) == 0) {
    return IMAGE_FORMAT_NONE;
  }
  const int nMarker = file.GetChar();
  if (nMarker != '#' && nMarker != '*') {
    return IMAGE_FORMAT_NONE;
  }
  SkipMarkerWord(file);
  return nMarker == '#' ? IMAGE_FORMAT_KEY1 : IMAGE_FORMAT_KEY2;
}

int FindSectionMarker(CImageFile& file) {
  if (!SkipPastChar(file, ';')) {
    return 0;
  }
  uint32_t dwCode = 0;
  if (ReadHexField(file, 2, &dwCode) < 0) {
    return 0;
  }
  return static_cast<int>(dwCode);
}
