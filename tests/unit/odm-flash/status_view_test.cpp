#include "status_view.h"

#include <gtest/gtest.h>

#include "json.h"

namespace odmtool {
namespace {

TEST(StatusViewTest, ProgressBarStaysWithinItsWidth) {
  EXPECT_EQ(ProgressBar(0, 10), "----------");
  EXPECT_EQ(ProgressBar(55, 10), "#####-----");
  EXPECT_EQ(ProgressBar(100, 10), "##########");
  EXPECT_EQ(ProgressBar(250, 10), "##########");
}

TEST(StatusViewTest, ElapsedTimeInMinutesAndSeconds) {
  EXPECT_EQ(FormatElapsed(0.4), "0:00");
  EXPECT_EQ(FormatElapsed(65.9), "1:05");
  EXPECT_EQ(FormatElapsed(3725), "62:05");
}

TEST(StatusViewTest, EveryStageOfAJobHasItsOwnName) {
  std::set<std::string> names;
  for (int stage : {6, 8, 15, 0, 1, 2, 10, 11, 4}) names.insert(StageName(stage));
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(StageName(99), "Stage 99");
}

TEST(StatusViewTest, JsonStringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonString("a\"b\\c\r\n"), "\"a\\\"b\\\\c\\u000d\\u000a\"");
  EXPECT_EQ(JsonString("[\\\\.\\COM12 port is not valid]"),
            "\"[\\\\\\\\.\\\\COM12 port is not valid]\"");
}

TEST(StatusViewTest, OutcomeCarriesTheMessageAndLog) {
  JobOutcome o{false, "[COM3 port is not valid]", "C:\\log\\a.txt", 1.5};
  EXPECT_EQ(OutcomeJson(o),
            "{\"end\":true,\"success\":false,\"message\":\"[COM3 port is not valid]\","
            "\"log\":\"C:\\\\log\\\\a.txt\",\"seconds\":1.500}");
}

}  // namespace
}  // namespace odmtool
