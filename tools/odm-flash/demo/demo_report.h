// What the demo prints before and after the job.
#ifndef ODM_FLASH_TOOL_DEMO_REPORT_H
#define ODM_FLASH_TOOL_DEMO_REPORT_H

#include <string>
#include <vector>

#include "demo/demo_check.h"
#include "engine/phone_state.h"

namespace odmtool {

void PrintDemoIntro(const std::string& workDir, const std::string& device, bool realTime,
                    int speedUp);

// Prints the summary; true when the job succeeded and the phone holds
// exactly the images, erased and with its count increased.
bool PrintDemoSummary(const phonesim::PhoneState& before, const phonesim::PhoneState& after,
                      const std::vector<ImageCheck>& checks, int jobExitCode, double seconds,
                      bool realTime, int speedUp);

void PrintStationDemoIntro(const std::string& workDir, int phones, bool realTime, int speedUp);

// One phone of several: its job's traces and its memory; true when it holds
// exactly the images, erased and with its count increased.
bool PrintPhoneCheck(int port, const phonesim::PhoneState& before,
                     const phonesim::PhoneState& after, const std::vector<ImageCheck>& checks);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_DEMO_REPORT_H
