/* A minimal 32-bit host: loads the DLL by path, starts one job, polls the
 * status until the job ends and prints what a host sees. Used by the Wine
 * tests of the Linux build.
 *   dll_host <dll> <port> <mode> <loader dir> <image> <timeout s>
 * Prints "returned=<r>" then, at the end, "end result=<r> stage=<s>
 * progress=<p> message=<text>". Exit 0 when the job ended, 3 on timeout,
 * 4 when the DLL or its export cannot be loaded.
 * With ODM_HOST_HOLD_LOG=<path> it holds that file open while the job runs,
 * as other programs hold a log: ODM_HOST_HOLD_MODE=share (the default)
 * with GENERIC_READ | DELETE and full sharing, released once the end shows;
 * =deny with GENERIC_READ, closed to writers, released once the job's last
 * message is in the buffer (the job is ending). It then prints
 * "released end-shown=<0|1>": whether the end status showed while held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "odm_flash.h"

static int Ended(const volatile FlashStatus* status) {
  return status->nResult == ODM_RESULT_FAILED || status->nStage == ODM_STAGE_DONE;
}

static void Release(HANDLE* holder, const volatile FlashStatus* status) {
  if (*holder != INVALID_HANDLE_VALUE) {
    printf("released end-shown=%d\n", Ended(status));
    fflush(stdout);
    CloseHandle(*holder);
    *holder = INVALID_HANDLE_VALUE;
  }
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: dll_host <dll> <port> <mode> <loader dir> <image> <timeout s>\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == NULL) {
    printf("LoadLibrary failed %lu\n", (unsigned long)GetLastError());
    return 4;
  }
  PFN_ODM_Flash flash = (PFN_ODM_Flash)(void*)GetProcAddress(module, "ODM_Flash");
  if (flash == NULL) {
    printf("GetProcAddress failed\n");
    return 4;
  }
  FlashOptions options;
  memset(&options, 0, sizeof(options));
  options.nRefurbishMode = atoi(argv[3]);
  FlashStatus status;
  memset(&status, 0, sizeof(status));
  static char message[ODM_MESSAGE_MIN_SIZE];
  const char* hold = getenv("ODM_HOST_HOLD_LOG");
  const char* mode = getenv("ODM_HOST_HOLD_MODE");
  int deny = mode != NULL && strcmp(mode, "deny") == 0;
  HANDLE holder = INVALID_HANDLE_VALUE;
  if (hold != NULL) {
    holder =
        CreateFileA(hold, deny ? GENERIC_READ : GENERIC_READ | DELETE,
                    deny ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (holder == INVALID_HANDLE_VALUE) {
      printf("cannot hold %s: %lu\n", hold, (unsigned long)GetLastError());
      return 2;
    }
  }
  int32_t returned = flash(atoi(argv[2]), argv[4], argv[5], "", "", 0, &options, &status, message);
  printf("returned=%d\n", (int)returned);
  fflush(stdout);
  if (returned != 1) {
    return 0;
  }
  DWORD deadline = GetTickCount() + (DWORD)atoi(argv[6]) * 1000u;
  while (!Ended(&status)) {
    if ((LONG)(GetTickCount() - deadline) > 0) {
      printf("timeout stage=%d progress=%u\n", (int)status.nStage, (unsigned)status.nProgress);
      return 3;
    }
    if (holder != INVALID_HANDLE_VALUE && deny && message[0] != '\0') {
      /* The last message is out; the end status must wait for the log. */
      Sleep(500);
      Release(&holder, &status);
    }
    Sleep(20);
  }
  Release(&holder, &status);
  /* The worker writes its last line after the end status; let it finish. */
  Sleep(200);
  printf("end result=%d stage=%d progress=%u message=%s\n", (int)status.nResult, (int)status.nStage,
         (unsigned)status.nProgress, message);
  return 0;
}
