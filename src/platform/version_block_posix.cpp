// The version strings built into the Linux library, answered by the same
// sub-block queries as the Win32 version API.
#include <cstring>

#include "platform/version_block.h"

namespace {

// One string table, Korean (0x0412) with code page 0x04B0, as in the DLL.
struct SVersionBlock {
  uint16_t awTranslation[2];
  char szInternalName[32];
  char szFileVersion[32];
};

const char kStringTable[] = "\\StringFileInfo\\041204b0\\";

}  // namespace

uint32_t VersionBlockSize() { return sizeof(SVersionBlock); }

bool BuildVersionBlock(void* pBlock, uint32_t cbBlock) {
  // The caller sizes the block with VersionBlockSize; a smaller block is refused and left
  // untouched.
  if (pBlock == nullptr || cbBlock < sizeof(SVersionBlock)) {
    return false;
  }
  // Built in a zeroed local and copied out with memcpy, so every byte after each string's NUL is
  // zero and the caller's block needs no particular alignment.
  SVersionBlock block{};
  block.awTranslation[0] = 0x0412;
  block.awTranslation[1] = 0x04B0;
  static_assert(sizeof(ODM_INTERNAL_NAME) <= sizeof(block.szInternalName), "name fits");
  static_assert(sizeof(ODM_FILE_VERSION) <= sizeof(block.szFileVersion), "version fits");
  memcpy(block.szInternalName, ODM_INTERNAL_NAME, sizeof(ODM_INTERNAL_NAME));
  memcpy(block.szFileVersion, ODM_FILE_VERSION, sizeof(ODM_FILE_VERSION));
  memcpy(pBlock, &block, sizeof(block));
  return true;
}

bool QueryVersionBlock(const void* pBlock, const char* pszSubBlock, const void** ppValue,
                       uint32_t* pcbValue) {
  if (pBlock == nullptr || pszSubBlock == nullptr) {
    return false;
  }
  // The block must be one filled by BuildVersionBlock.
  const auto* pVersion = static_cast<const SVersionBlock*>(pBlock);
  const char* pszValue = nullptr;
  if (strcmp(pszSubBlock, "\\VarFileInfo\\Translation") == 0) {
    *ppValue = pVersion->awTranslation;
    *pcbValue = sizeof(pVersion->awTranslation);
    return true;
  }
  // The prefix length leaves out the terminating NUL, so the value name follows directly after the
  // final backslash.
  const size_t nPrefix = sizeof(kStringTable) - 1;
  if (strncmp(pszSubBlock, kStringTable, nPrefix) != 0) {
    return false;
  }
  // Names are matched exactly and case-sensitively, e.g. "\StringFileInfo\041204b0\FileVersion"
  // gives szFileVersion.
  if (strcmp(pszSubBlock + nPrefix, "InternalName") == 0) {
    pszValue = pVersion->szInternalName;
  } else if (strcmp(pszSubBlock + nPrefix, "FileVersion") == 0) {
    pszValue = pVersion->szFileVersion;
  } else {
    return false;
  }
  *ppValue = pszValue;
  *pcbValue = static_cast<uint32_t>(strlen(pszValue) + 1);
  // The reported size counts the terminating NUL.
  return true;
}
