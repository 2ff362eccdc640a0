// The version strings as data in a section of their own, so that a host can
// read them from the shared object's file without loading it, as it reads
// a DLL's version resource: "InternalName", NUL, the name, NUL,
// "FileVersion", NUL, the version, NUL.
#include "platform/version_block.h"

extern "C" {
__attribute__((used, section(".odm_version"))) const char g_szOdmVersionNote[] =
    "InternalName\0" ODM_INTERNAL_NAME "\0FileVersion\0" ODM_FILE_VERSION;
}
