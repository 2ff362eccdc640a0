/* A tiny host linked against the library: ODM_Flash with port 0 must
 * return 0 and leave the status alone. Built for Linux against the install
 * and for 32-bit Windows against the release zip's import libraries.
 * Exit 0 and "ODM_Flash(port 0) returned 0" when that holds. */
#include <stdio.h>
#include <string.h>

#include "odm_flash.h"

int main(void) {
  FlashOptions options;
  FlashStatus status;
  static char message[ODM_MESSAGE_MIN_SIZE];
  memset(&options, 0, sizeof(options));
  memset(&status, 0x5A, sizeof(status));
  int32_t result = ODM_Flash(0, "", "", "", "", 0, &options, &status, message);
  printf("ODM_Flash(port 0) returned %d\n", (int)result);
  if (result != 0 || status.nStage != 0x5A5A5A5A) {
    return 1;
  }
  return 0;
}
