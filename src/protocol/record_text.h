// The text the Intel HEX record reads take their characters from: in the
// job, the image file read strictly forward through its buffer (CImageFile).
// The packet object fills its record fields from it without knowing where
// the text comes from, so the file reader stays with the image code above.
#ifndef ODM_PROTOCOL_RECORD_TEXT_H
#define ODM_PROTOCOL_RECORD_TEXT_H

#include <cstdint>

class CRecordText {
 public:
  // Next character without consuming it, or -1 at the end of the text.
  virtual int PeekChar() = 0;
  // The characters from the read position to the end of what is buffered
  // (refilling when empty); their count, 0 at the end of the text.
  virtual int Peek(const uint8_t** ppBytes) = 0;
  // Consumes nBytes of what the last Peek returned, never more.
  virtual void Skip(int nBytes) = 0;

 protected:
  CRecordText() = default;
  CRecordText(const CRecordText&) = default;
  CRecordText& operator=(const CRecordText&) = default;
  ~CRecordText() = default;
};

#endif  // ODM_PROTOCOL_RECORD_TEXT_H
