// Single requests by code, each in a fresh DownloadProtocol, with one result
// shape; the partition erase; the progress wait.
#ifndef ODM_IMAGE_COMMAND_WRAPPERS_H
#define ODM_IMAGE_COMMAND_WRAPPERS_H

#include <cstdint>

class CSerialComm;
struct ExchangeResult;
struct FlashRequest;
struct VersionInfo;

// DIAG: 1 accepted; 0 after 21 unanswered attempts, or at once when the phone
// refuses the request (see CheckDiagAnswer).
int SendDiagCommand(CSerialComm* pComm, uint8_t byCode);
int SendDiagZanCommand(CSerialComm* pComm, uint8_t byCode);

// The rest yield pResult; result code 3 with detail 13 when no answer came.
ExchangeResult* SendDloadCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode);
ExchangeResult* SendStreamCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                  uint8_t byMode, uint32_t dwValue);
ExchangeResult* SendStreamImageCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                       uint8_t byMode);
ExchangeResult* SendExtendedCommand(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                    uint8_t* pbyOut, VersionInfo* pVersionOut);
ExchangeResult* QueryExtendedValue(ExchangeResult* pResult, CSerialComm* pComm, uint8_t byCode,
                                   uint32_t* pdwValue);

// Erases blocks dwStart .. dwEnd - 1 (stage 15 with progress). 1 or 0.
int ErasePartitionBlocks(FlashRequest* pJob, CSerialComm* pComm, uint32_t dwEnd, uint32_t dwStart);

// Shows nStage and counts 1..100 %, sleeping dwStepMs per step. Always 1.
int WaitWithProgress(FlashRequest* pJob, int32_t nStage, uint32_t dwStepMs);

#endif  // ODM_IMAGE_COMMAND_WRAPPERS_H
