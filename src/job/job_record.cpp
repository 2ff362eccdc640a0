// The one running job, set by the worker for the layers below it.
#include "job/job_record.h"

FlashRequest* g_pCurrentJob = nullptr;
