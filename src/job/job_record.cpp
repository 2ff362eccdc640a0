#include "job/job_record.h"

FlashRequest* g_pCurrentJob = nullptr;
