/* stack_smash N: copies N bytes into a 16-byte local array. Prints whether
 * the stack guard was seeded (it no longer holds its link-time value), then
 * "returned" when the copy fitted. A copy past the array must end the
 * process with STATUS_STACK_BUFFER_OVERRUN before that line. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern uintptr_t __stack_chk_guard;

static void __attribute__((noinline)) Copy(const char* text, size_t n) {
  char buffer[16];
  memcpy(buffer, text, n);
  printf("copied %c\n", buffer[0]);
  fflush(stdout);
}

int main(int argc, char** argv) {
  static char text[256];
  memset(text, 'A', sizeof(text));
  size_t n = argc > 1 ? (size_t)strtoul(argv[1], NULL, 10) : 8;
  if (n > sizeof(text)) {
    n = sizeof(text);
  }
  printf("guard seeded=%d\n", __stack_chk_guard != (uintptr_t)0x2B992DDFA232ull);
  fflush(stdout);
  Copy(text, n);
  printf("returned\n");
  return 0;
}
