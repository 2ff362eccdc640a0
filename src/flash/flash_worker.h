// The job's worker: runs one job from start to end on its own thread.
#ifndef ODM_FLASH_FLASH_WORKER_H
#define ODM_FLASH_FLASH_WORKER_H

struct FlashRequest;
struct SJobContext;

// Returns 0 after success, 1 after a failure (the thread's exit code).
// No exception leaves it: one from a step fails the job with a message.
int FlashWorker(FlashRequest* pJob) noexcept;

// "COM%d" for ports 1 to 9, "\\.\COM%d" for any other number.
void MakePortName(char* pszName, int cbName, int nPort);

#endif  // ODM_FLASH_FLASH_WORKER_H
