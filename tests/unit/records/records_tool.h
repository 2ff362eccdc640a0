// What the record tests share: the built programs, faketime for the jobs'
// fixed waits, and the records as `odm-flash records list --json` gives them.
#ifndef ODM_TESTS_UNIT_RECORDS_RECORDS_TOOL_H
#define ODM_TESTS_UNIT_RECORDS_RECORDS_TOOL_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "output/json_lines.h"
#include "support/run.h"

namespace records_test {

const std::string kTool = std::string(ODM_BINARY_DIR) + "/tools/odm-flash/odm-flash";
const std::string kPhoneSim = std::string(ODM_BINARY_DIR) + "/tools/phone-sim/phone-sim";
// The jobs' waits 20 times as fast, preloaded so that no wrapper process
// stands between a test and the job it kills.
const std::string kFast = "LD_PRELOAD=" ODM_FAKETIME_LIBRARY " FAKETIME='+0 x20' ";

// Every record of a source ("--records F" or "--line-db URL"), newest first.
inline std::vector<odmtool::Json> Records(const std::string& source, const std::string& more = "") {
  RunResult run = RunCommand(kTool + " records list --json " + source + " " + more + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<odmtool::Json> records;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    records.push_back(odmtool::Json::parse(line, nullptr, false));
    EXPECT_FALSE(records.back().is_discarded()) << line;
  }
  return records;
}

}  // namespace records_test

#endif  // ODM_TESTS_UNIT_RECORDS_RECORDS_TOOL_H
