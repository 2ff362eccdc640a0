// CImageFile: opens only regular files, reads forward through its buffer.
#include "image/CImageFile.h"

#include "platform/platform.h"

bool CImageFile::Open(const char* pszPath) {
  Close();
  if (pszPath == nullptr) {
    return false;
  }
  // Only a regular file is an image: a folder, a device (/dev/zero would
  // never end) or a FIFO (its open would wait for a writer) is not.
  m_pFile = PlatformOpenRegularFile(pszPath);
  if (m_pFile == nullptr) {
    return false;
  }
  // Our own buffer is the only one: the C library's would copy every byte twice.
  setvbuf(m_pFile, nullptr, _IONBF, 0);
  m_nBufferStart = 0;
  m_nPos = 0;
  m_nFill = 0;
  return true;
}

void CImageFile::Close() {
  if (m_pFile != nullptr) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_nBufferStart = 0;
  m_nPos = 0;
  m_nFill = 0;
}

bool CImageFile::Refill() {
  if (m_pFile == nullptr) {
    return false;
  }
  m_nBufferStart += m_nFill;
  m_nPos = 0;
  m_nFill = static_cast<int>(fread(m_abyBuffer, 1, sizeof(m_abyBuffer), m_pFile));
  return m_nFill > 0;
}

int64_t CImageFile::Length() {
  if (m_pFile == nullptr) {
    return 0;
  }
  // The stream stands at the end of the buffered bytes; the buffer itself is
  // untouched, so the read position does not move.
  const int64_t nStreamPos = PlatformTellFile(m_pFile);
  if (nStreamPos < 0 || PlatformSeekFile(m_pFile, 0, SEEK_END) != 0) {
    return 0;
  }
  const int64_t nLength = PlatformTellFile(m_pFile);
  PlatformSeekFile(m_pFile, nStreamPos, SEEK_SET);
  return nLength < 0 ? 0 : nLength;
}

int CImageFile::Peek(const uint8_t** ppBytes) {
  if (m_nPos == m_nFill && !Refill()) {
    *ppBytes = m_abyBuffer;
    return 0;
  }
  *ppBytes = m_abyBuffer + m_nPos;
  return m_nFill - m_nPos;
}
