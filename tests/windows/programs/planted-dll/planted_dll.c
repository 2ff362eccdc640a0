/* A planted DLL: when any process loads it, it writes an empty marker file
 * named after itself in lower case ("version.planted" for version.dll) into
 * its own folder. Its exports (named in the .def file) only exist so that a program
 * importing the real DLL's functions by name can load it; nothing calls them. */
#include <string.h>
#include <windows.h>

int PlantedStub(void) { return 0; }

BOOL WINAPI DllMain(HINSTANCE hinst, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) {
    return TRUE;
  }
  char path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameA(hinst, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return TRUE;
  }
  /* The loader may report the name as imported ("VERSION.dll"). */
  char* name = strrchr(path, '\\');
  for (char* c = name != NULL ? name : path; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z') {
      *c = (char)(*c - 'A' + 'a');
    }
  }
  char* dot = strrchr(path, '.');
  if (dot != NULL) {
    strcpy(dot, ".planted");
    HANDLE marker =
        CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE) {
      CloseHandle(marker);
    }
  }
  return TRUE;
}
