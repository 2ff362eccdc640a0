/* The stack protector's guard and failure handler for the Windows builds.
 *
 * GCC's own runtime for them (libssp) seeds the guard through advapi32's
 * crypto provider while the DLL is being loaded: an extra import, a crypto
 * DLL loaded under the loader lock, and, under Wine, a chain of DLLs that
 * reaches version.dll by name. This seeds it the way Microsoft's runtime
 * seeds its security cookie instead, from kernel32 alone, before any other
 * constructor of the module runs, and ends the process as that runtime
 * does when a check fails. Built without the stack protector itself. */
#include <stdint.h>
#include <windows.h>

/* Not zero before seeding, so that a check that runs before it still works. */
uintptr_t __stack_chk_guard = (uintptr_t)0x2B992DDFA232ull;

void __stack_chk_fail(void) __attribute__((noreturn));

void __stack_chk_fail(void) {
  /* STATUS_STACK_BUFFER_OVERRUN, as Microsoft's runtime reports it. */
  TerminateProcess(GetCurrentProcess(), 0xC0000409u);
  for (;;) {
  }
}

static void __attribute__((constructor(101))) SeedStackGuard(void) {
  FILETIME ft;
  LARGE_INTEGER counter;
  uintptr_t value;
  GetSystemTimeAsFileTime(&ft);
  QueryPerformanceCounter(&counter);
  value = ((uintptr_t)ft.dwHighDateTime << 16) ^ ft.dwLowDateTime;
  value ^= (uintptr_t)GetCurrentProcessId() << 8;
  value ^= (uintptr_t)GetCurrentThreadId() << 20;
  value ^= (uintptr_t)GetTickCount();
  value ^= (uintptr_t)counter.LowPart ^ ((uintptr_t)counter.HighPart << 12);
  value ^= (uintptr_t)&value; /* where ASLR put this stack */
  /* A zero low byte stops string copies from reading or writing past it. */
  value &= ~(uintptr_t)0xFF;
  if (value != 0) {
    __stack_chk_guard = value;
  }
}
