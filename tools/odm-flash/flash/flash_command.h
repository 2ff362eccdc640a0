// `odm-flash flash`: the whole image set checked before anything else, then
// the library loaded, the port checked, and one job run and watched to its
// end.
#ifndef ODM_FLASH_TOOL_FLASH_COMMAND_H
#define ODM_FLASH_TOOL_FLASH_COMMAND_H

#include <string>

#include "command_line/command.h"
#include "records/options.h"

namespace odmtool {

// The image set, the refurbish mode and the library: what flash and station
// both take, with the same options (AddSetOptions).
struct SetArgs {
  std::string loaderDir;
  std::string image;
  std::string lang;
  std::string flex;
  int mode = 0;     // FlashOptions.nRefurbishMode
  std::string lib;  // empty: the library beside the tool
};

// --loader-dir, --image, --lang, --flex, --mode and --lib on sub.
void AddSetOptions(CLI::App* sub, SetArgs& set);

struct FlashArgs : SetArgs {
  std::string port;  // a COM port number, or (Linux) a device path
  bool json = false;
  bool force = false;  // flash a set the check refuses
  // The station checked the set already: the fingerprint of the set it
  // checked. The check is skipped only when the files still match it.
  std::string setChecked;
  RecordOptions records;
};

// The first line of logpath.ini beside the library: where the job logs.
std::string LogPathOf(const std::string& libraryPath);

int RunFlash(const FlashArgs& args);

class FlashCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  std::string Check() const override;
  int Run() override { return RunFlash(args_); }
  const FlashArgs& args() const { return args_; }

 private:
  FlashArgs args_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_FLASH_COMMAND_H
