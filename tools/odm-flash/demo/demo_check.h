// The demo's last step: the phone's memory compared with the image files,
// read by the tool's own Intel HEX reader.
#ifndef ODM_FLASH_TOOL_DEMO_CHECK_H
#define ODM_FLASH_TOOL_DEMO_CHECK_H

#include <string>
#include <vector>

#include "engine/phone_state.h"

namespace odmtool {

struct ImageCheck {
  std::string name;
  size_t bytes = 0;  // bytes in the file
  bool match = false;
  std::string detail;  // why not, when it does not match
};

struct DemoFiles {
  std::string loader;
  std::string image;
  std::string lang;
  std::string flex;
};

std::vector<ImageCheck> CheckPhoneAgainstImages(const phonesim::PhoneState& phone,
                                                const DemoFiles& files);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_DEMO_CHECK_H
