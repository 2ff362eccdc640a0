// `odm-flash inspect`: the image set check printed for a person or as a
// JSON line.
#ifndef ODM_FLASH_TOOL_INSPECT_COMMAND_H
#define ODM_FLASH_TOOL_INSPECT_COMMAND_H

#include <string>

#include "command_line/command.h"
#include "image_set/image_set.h"
#include "output/json_lines.h"

namespace odmtool {

struct InspectArgs {
  std::string image;
  std::string loaderDir;  // empty: loaders not checked
  std::string lang;
  std::string flex;
  bool json = false;
};

std::string InspectText(const ImageSetReport& report);
Json InspectJson(const ImageSetReport& report);
// The finding's fields, added to j.
Json FindingJson(const char* severity, const Finding& finding, Json j = Json::object());

class InspectCommand : public Command {
 public:
  CLI::App* Define(CLI::App& app) override;
  // 0 for a clean set, 1 for one the job would refuse or that holds
  // damaged records.
  int Run() override;
  const InspectArgs& args() const { return args_; }

 private:
  InspectArgs args_;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_INSPECT_COMMAND_H
