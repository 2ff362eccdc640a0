// The terminal's status view of a job: the progress bar, the elapsed time,
// the stage names, and the end line with the explanation of a failure.
#include "output/status_view.h"

#include <gtest/gtest.h>

#include <set>

#include "output/json_lines.h"
#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

// Fifty-five percent of ten cells gives five '#', so a part cell is dropped rather than rounded
// up, and 250 still gives only ten, so the bar never grows past its width.
TEST(StatusViewTest, ProgressBarStaysWithinItsWidth) {
  EXPECT_EQ(ProgressBar(0, 10), "----------");
  EXPECT_EQ(ProgressBar(55, 10), "#####-----");
  EXPECT_EQ(ProgressBar(100, 10), "##########");
  EXPECT_EQ(ProgressBar(250, 10), "##########");
}

// Seconds are cut, not rounded: 65.9 shows as 1:05. Minutes do not roll over into hours, so 3725
// seconds shows as 62:05.
TEST(StatusViewTest, ElapsedTimeInMinutesAndSeconds) {
  EXPECT_EQ(FormatElapsed(0.4), "0:00");
  EXPECT_EQ(FormatElapsed(65.9), "1:05");
  EXPECT_EQ(FormatElapsed(3725), "62:05");
}

TEST(StatusViewTest, EveryStageOfAJobHasItsOwnName) {
  std::set<std::string> names;
  // These nine stage numbers must map to nine different names. A number with no name, such as 99,
  // falls back to "Stage " and the number.
  for (int stage : {6, 8, 15, 0, 1, 2, 10, 11, 4}) names.insert(StageName(stage));
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(StageName(99), "Stage 99");
}

TEST(StatusViewTest, AFailedEndCarriesTheMessageAndItsExplanation) {
  JobOutcome o;
  o.exitCode = 1;
  o.message = "[\\\\.\\COM12 port is not valid]";
  o.logPath = "C:\\log\\a.txt";
  o.seconds = 1.5;
  o.entry = FindTrouble(o.message);
  // ASSERT rather than EXPECT, because the lines below read o.entry->next.
  ASSERT_NE(o.entry, nullptr);
  Json end = Json::parse(OutcomeJson(o));
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["success"], false);
  EXPECT_EQ(end["message"], o.message);
  EXPECT_EQ(end["log"], o.logPath);
  EXPECT_EQ(end["exit_code"], 1);
  EXPECT_EQ(end["explanation"]["pattern"], "[<port> port is not valid]");
  EXPECT_EQ(end["explanation"]["next"], o.entry->next);
  EXPECT_NE(OutcomeText(o).find("Next step: " + std::string(o.entry->next)), std::string::npos);
}

// o.entry is filled from FindTrouble whatever it returns, so the test holds that a successful end
// leaves out both the JSON explanation and the "Next step" line.
TEST(StatusViewTest, ASuccessfulEndHasNoExplanation) {
  JobOutcome o;
  o.success = true;
  o.message = "SW update was completed successfully !!!";
  o.entry = FindTrouble(o.message);
  EXPECT_TRUE(Json::parse(OutcomeJson(o))["explanation"].is_null());
  EXPECT_EQ(OutcomeText(o).find("Next step"), std::string::npos);
}

}  // namespace
}  // namespace odmtool
