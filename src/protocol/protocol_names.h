// Names of every request and answer code of the three protocols, for log
// lines and test failure messages. Codes overlap between the protocols (0x01
// is CMD_WRITE to the boot downloader and HELLO to the loader), so a name is
// looked up within one protocol.
#ifndef ODM_PROTOCOL_PROTOCOL_NAMES_H
#define ODM_PROTOCOL_PROTOCOL_NAMES_H

#include <cstdint>

enum EProtocolFamily : int {
  PROTOCOL_DIAG,    // the phone's normal software
  PROTOCOL_DLOAD,   // the boot downloader, extended requests included
  PROTOCOL_STREAM,  // the streaming download protocol of the loader
};

// "UNKNOWN" for a code the protocol does not have.
const char* RequestCodeName(EProtocolFamily family, uint8_t byCode);
const char* AnswerCodeName(EProtocolFamily family, uint8_t byCode);

#endif  // ODM_PROTOCOL_PROTOCOL_NAMES_H
