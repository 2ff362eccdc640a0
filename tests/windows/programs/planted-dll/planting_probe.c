/* A program exposed to DLL planting: it imports VERSION.dll and WINMM.dll
 * by name (the functions are referenced, never called), so the loader looks
 * for them in the program's folder first. Prints "probe ran" and exits. */
#include <stdio.h>
#include <windows.h>
/* mmsystem.h needs the types of windows.h. */
#include <mmsystem.h>

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 1000) {
    DWORD handle = 0;
    timeBeginPeriod(1);
    return (int)GetFileVersionInfoSizeA("", &handle);
  }
  printf("probe ran\n");
  return 0;
}
