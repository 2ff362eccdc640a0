// The command line of the phone-sim program, parsed into a CliCommand apart
// from main so that tests check the options in-process.
#ifndef PHONE_SIM_CLI_OPTIONS_H
#define PHONE_SIM_CLI_OPTIONS_H

#include <string>
#include <vector>

#include "image_gen/image_gen.h"
#include "serve/phone_sim.h"

namespace phonesim {

struct CliCommand {
  enum class Kind { kServe, kGenImages, kHelp } kind = Kind::kServe;
  std::string helpText;  // kHelp: what to print
  PhoneOptions phone;
  // serve: one independent phone per port, each with phone's settings
  // (phone.portNumber is the first); several --port, or --phones from one.
  std::vector<int> ports;
  unsigned phones = 1;
  std::string dumpDir;   // serve: dump state here on exit and on SIGUSR1 (DIR/comN each, for
                         // several ports)
  double durationS = 0;  // serve: stop after this long; 0 runs until a signal
  uint32_t seed = 1;     // gen-images
  std::string outDir;    // gen-images
  ImageSetSizes sizes;   // gen-images
};

// args without the program name. envPortDir: $ODM_FLASH_PORT_DIR or "".
// --help gives kind kHelp with the help of the command asked about.
bool ParseCommandLine(const std::vector<std::string>& args, const std::string& envPortDir,
                      CliCommand* command, std::string* error);

}  // namespace phonesim

#endif  // PHONE_SIM_CLI_OPTIONS_H
