// The soak in the test command: 40 phones with faults of the seeded mix
// through a looping station; every phone must end as its fault says, the
// station must have flashed each phone once and recorded each job, and no
// job may outlive it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/run.h"

namespace {

TEST(StationSoak, FortyPhonesEndAsTheirFaultsSayAndNothingIsLeftRunning) {
  RunResult run = RunCommand(std::string(ODM_STATION_BENCH) + " --soak 40 --json");
  nlohmann::json figures = nlohmann::json::parse(run.output, nullptr, false);
  ASSERT_TRUE(figures.is_object()) << run.output;
  EXPECT_EQ(figures.value("phones_ended", 0), 40) << run.output;
  EXPECT_EQ(figures.value("station_jobs", 0), 40) << run.output;
  EXPECT_EQ(figures.value("wrong_ends", -1), 0) << run.output;
  EXPECT_EQ(figures.value("children_left_behind", -1), 0) << run.output;
  // A record for every job, succeeded where the job did.
  EXPECT_EQ(figures.value("records_written", -1), 40) << run.output;
  EXPECT_EQ(figures.value("records_succeeded", -1), figures.value("station_successes", -2))
      << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
