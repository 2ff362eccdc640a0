// The library's version strings where the platform has no version resource
// (POSIX): a small block built in, queried with the same sub-block names as
// the Win32 version API.
#ifndef ODM_PLATFORM_VERSION_BLOCK_H
#define ODM_PLATFORM_VERSION_BLOCK_H

#include <cstdint>

#include "odm_version.h"

#define ODM_INTERNAL_NAME "HX519_DLib"

uint32_t VersionBlockSize();
bool BuildVersionBlock(void* pBlock, uint32_t cbBlock);
bool QueryVersionBlock(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                       uint32_t* pcbValue);

#endif  // ODM_PLATFORM_VERSION_BLOCK_H
