// A file opened "rb" and read strictly forward through a buffer of its own.
// The HEX readers take characters from it; the streaming write asks it for
// the current byte position (progress) and the file length. Closing is the
// opener's job; the destructor closes a file still open.
#ifndef ODM_IMAGE_CIMAGEFILE_H
#define ODM_IMAGE_CIMAGEFILE_H

#include <cstdint>
#include <cstdio>

#include "protocol/record_text.h"

// The packet object reads its HEX records through CRecordText; the job's
// own readers call the file directly, where the calls need no dispatch.
class CImageFile final : public CRecordText {
 public:
  CImageFile() = default;
  ~CImageFile() { Close(); }
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  // Opens pszPath for binary reading; false when it does not open.
  bool Open(const char* pszPath);
  // Closes the file if open; safe to call more than once.
  void Close();
  bool IsOpen() const { return m_pFile != nullptr; }

  // Next character, or -1 at the end of the file.
  int GetChar() {
    if (m_nPos == m_nFill && !Refill()) {
      return -1;
    }
    return m_abyBuffer[m_nPos++];
  }
  // Next character without consuming it, or -1 at the end of the file.
  int PeekChar() override {
    if (m_nPos == m_nFill && !Refill()) {
      return -1;
    }
    return m_abyBuffer[m_nPos];
  }

  // Byte position of the next character to be read.
  int64_t Tell() const { return m_nBufferStart + m_nPos; }
  // Length of the file in bytes; the read position does not move.
  int64_t Length();

  // Direct access to the buffered bytes for fast scanners: the bytes from
  // the read position to the end of the buffer (refilling it when empty).
  // Returns the count, 0 at the end of the file. Skip consumes nBytes of
  // what the last Peek returned, never more.
  int Peek(const uint8_t** ppBytes) override;
  void Skip(int nBytes) override { m_nPos += nBytes; }

 private:
  bool Refill();

  static constexpr int BUFFER_SIZE = 64 * 1024;
  FILE* m_pFile = nullptr;
  int64_t m_nBufferStart = 0;
  int m_nPos = 0;
  int m_nFill = 0;
  uint8_t m_abyBuffer[BUFFER_SIZE] = {};
};

#endif  // ODM_IMAGE_CIMAGEFILE_H
