// `odm-flash inspect`: the image set check printed for a person or as JSON.
#ifndef ODM_FLASH_TOOL_INSPECT_COMMAND_H
#define ODM_FLASH_TOOL_INSPECT_COMMAND_H

#include <string>

#include "cli_args.h"
#include "image_set.h"

namespace odmtool {

std::string InspectText(const ImageSetReport& report);
std::string InspectJson(const ImageSetReport& report);

// Prints the check; 0 for a clean set, 1 for one the job would refuse or
// that holds damaged records.
int RunInspect(const InspectArgs& args);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_INSPECT_COMMAND_H
