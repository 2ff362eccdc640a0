/* A flash library that crashes: ODM_Flash writes through a null pointer, so
 * the job's process ends with an unhandled access violation (0xC0000005). */
#include <stdint.h>
#include <windows.h>

__declspec(dllexport) int32_t
    ODM_Flash(int32_t nPort, const char* pszLoaderDir, const char* pszImagePath,
              const char* pszLangPath, const char* pszFlexPath, uint32_t dwReserved, void* pOptions,
              void* pStatus, char* pszMessage) {
  volatile int* nowhere = (volatile int*)(uintptr_t)nPort;
  (void)pszLoaderDir;
  (void)pszImagePath;
  (void)pszLangPath;
  (void)pszFlexPath;
  (void)dwReserved;
  (void)pOptions;
  (void)pStatus;
  (void)pszMessage;
  *nowhere = 1; /* nPort is a small number: never a mapped address */
  return 0;
}
