// `odm-flash demo`: a whole job against the virtual phone, end to end.
#ifndef ODM_FLASH_TOOL_DEMO_H
#define ODM_FLASH_TOOL_DEMO_H

#include "cli_args.h"

namespace odmtool {

int RunDemo(const DemoArgs& args);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_DEMO_H
