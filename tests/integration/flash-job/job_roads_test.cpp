// Whole jobs that succeed, against phone-sim: what the host sees, what the
// log says, and what the phone holds afterwards.
#include <algorithm>
#include <string>
#include <vector>

#include "support/flash_job_fixture.h"

namespace {

// The stages in the order the host first saw them.
std::vector<int32_t> StageRoad(const std::vector<StatusSample>& samples) {
  std::vector<int32_t> road;
  for (const StatusSample& s : samples) {
    if (s.stage == -1) {
      continue;  // the host's own value before the job started
    }
    if (road.empty() || road.back() != s.stage) {
      road.push_back(s.stage);
    }
  }
  return road;
}

// True when want appears in have in this order (other lines between).
bool InOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  auto it = have.begin();
  for (const std::string& line : want) {
    it = std::find(it, have.end(), line);
    if (it == have.end()) {
      return false;
    }
    ++it;
  }
  return true;
}

std::vector<std::string> RequestNames(const phonesim::PhoneState& state) {
  std::vector<std::string> names;
  for (const phonesim::RequestLogEntry& entry : state.requests) {
    names.push_back(entry.name);
  }
  return names;
}

struct RoadCase {
  const char* name;
  int32_t mode;
  std::vector<int32_t> stages;
  uint32_t countIncrease;
  const char* message;
};

class JobRoad : public FlashJobTest, public testing::WithParamInterface<RoadCase> {};

TEST_P(JobRoad, EndsWithTheFlashAndCountItPromises) {
  const RoadCase& c = GetParam();
  phone_.refurbishCount = 41;
  StartPhone();
  RunJob(c.mode);
  phonesim::PhoneState state = sim_->Snapshot();

  EXPECT_STREQ(host_.message(), c.message);
  EXPECT_EQ(host_.samples().back(), (StatusSample{ODM_STAGE_DONE, 100, ODM_RESULT_RUNNING}));
  for (const StatusSample& s : host_.samples()) {
    EXPECT_EQ(s.result, ODM_RESULT_RUNNING);
    EXPECT_LE(s.progress, 100u);
  }
  // A wait may end before the host sees its stage: compare what was seen
  // with the road, allowing for stages too short to be seen.
  std::vector<int32_t> seen = StageRoad(host_.samples());
  EXPECT_TRUE(std::includes(c.stages.begin(), c.stages.end(), seen.begin(), seen.end(),
                            [&](int32_t a, int32_t b) {
                              auto pa = std::find(c.stages.begin(), c.stages.end(), a);
                              auto pb = std::find(c.stages.begin(), c.stages.end(), b);
                              return pa < pb;
                            }))
      << "stages out of road";
  EXPECT_EQ(seen.front(), ODM_STAGE_START);
  EXPECT_EQ(seen.back(), ODM_STAGE_DONE);
  EXPECT_EQ(state.refurbishCount, 41 + c.countIncrease);

  std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(log[1], "ODM_Flash entry...");
  EXPECT_EQ(log.back(), "ODM_Flash return...");
  EXPECT_EQ(log[log.size() - 2], c.message);

  ExpectPhoneState(PhoneRoad(Files(c.mode), dir_).Follow(StartState()));
  if (c.mode == ODM_MODE_REFURBISH_ONLY) {
    EXPECT_EQ(RequestNames(state), (std::vector<std::string>{"DIAG_CONTROL_F", "DIAG_ZAN_CMD_F"}));
    EXPECT_TRUE(InOrder(log, {"ODM_INIT", "Progress : 100 %", "Waiting until Phone initializing",
                              "Increase refurbish count", c.message}));
    EXPECT_FALSE(LogHas("Keep refurbish count"));
  } else {
    std::vector<std::string> road = {"ODM_INIT",
                                     "[COM3 GetComport]",
                                     "Image version check",
                                     "Dload CMD",
                                     "Waiting until Phone initializing",
                                     "NOP CMD",
                                     "PREQ CMD",
                                     "Battery check CMD",
                                     "Dloader loading",
                                     "ODM_Flash Executed",
                                     "Send SecurityMode",
                                     "PROGRAM QCSBL",
                                     "PROGRAM OEMSBL",
                                     "PROGRAM AMSS",
                                     "Start AMSS Writing",
                                     "PROGRAM Language",
                                     "Start LANGUAGE Writing",
                                     "PROGRAM Flex",
                                     "Start FLEX Writing",
                                     "Start FLEX_FS Writing",
                                     "ODM_FORMAT_EFS2",
                                     "Waiting until Phone initializing",
                                     "Keep refurbish count"};
    if (c.mode != ODM_MODE_KEEP_COUNT) {
      road.push_back("Waiting until Phone initializing");
      road.push_back("Increase refurbish count");
    }
    road.push_back(c.message);
    EXPECT_TRUE(InOrder(log, road));
    EXPECT_EQ(LogHas("Increase refurbish count"), c.mode != ODM_MODE_KEEP_COUNT);
    EXPECT_FALSE(LogHas("Partition different"));
  }
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Modes, JobRoad,
                         testing::Values(RoadCase{"keep",
                                                  ODM_MODE_KEEP_COUNT,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  0,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"increase",
                                                  ODM_MODE_INCREASE_COUNT,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  1,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"any_other_mode",
                                                  7,
                                                  {6, 8, 0, 1, 2, 10, 11, 4},
                                                  1,
                                                  "SW update was completed successfully !!!"},
                                         RoadCase{"refurbish_only",
                                                  ODM_MODE_REFURBISH_ONLY,
                                                  {6, 10, 4},
                                                  1,
                                                  "Refurbish was completed successfully !!!"}),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                           return info.param.name;
                         });

// The last block of an image that the phone never answers (20 attempts, none
// carried out) does not fail the image: the job goes on to CLOSE, and a
// phone that accepts that CLOSE is left without the block while the job
// reports success. A stricter phone whose CLOSE checks the image against its
// header's declared size refuses it, and the job ends in the CLOSE failure.
struct LastBlockCase {
  const char* name;
  const char* image;  // section whose last block goes unanswered; "" for none
  bool strictClose;
  const char* message;
};

class LastBlockUnanswered : public FlashJobTest,
                            public testing::WithParamInterface<LastBlockCase> {};

TEST_P(LastBlockUnanswered, EndsAsTheCloseSays) {
  const LastBlockCase& c = GetParam();
  const PhoneRoad road(Files(ODM_MODE_KEEP_COUNT), dir_);
  int last = -1;
  if (c.image[0] != '\0') {
    last = road.FindBlock(c.image, road.Blocks(c.image) - 1);
    ASSERT_GE(last, 0);
    const int n = road.Steps()[static_cast<size_t>(last)].occurrence;
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(
        "STREAM_WRITE@" + std::to_string(n) + "-" + std::to_string(n + 19) + "=none", &rule,
        &error))
        << error;
    phone_.faults.push_back(rule);
  }
  phone_.engine.strictClose = c.strictClose;
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT);

  EXPECT_STREQ(host_.message(), c.message);
  const bool success = std::string(c.message) == "SW update was completed successfully !!!";
  EXPECT_EQ(host_.samples().back().stage == ODM_STAGE_DONE, success);
  // The road without the dropped block; a refused CLOSE ends it there.
  ExpectPhoneState(road.Follow(StartState(), last, 0, success));
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastBlockUnanswered,
    testing::Values(
        LastBlockCase{"amss_close_accepted", "AMSS", false,
                      "SW update was completed successfully !!!"},
        LastBlockCase{"language_close_accepted", "LANGUAGE", false,
                      "SW update was completed successfully !!!"},
        LastBlockCase{"amss_strict_close", "AMSS", true,
                      "[21_an error occurred during the CLOSE processing of the request]"},
        LastBlockCase{"oemsbl_strict_close", "OEMSBL", true,
                      "[21_an error occurred during the CLOSE processing of the request]"},
        LastBlockCase{"whole_images_strict_close", "", true,
                      "SW update was completed successfully !!!"}),
    [](const testing::TestParamInfo<LastBlockCase>& info) { return info.param.name; });

TEST_F(FlashJobTest, DifferentPartitionTableIsErasedAndWrittenAgain) {
  phone_.partitionTable = std::vector<uint8_t>(64, 0xA5);
  StartPhone();
  RunJob(ODM_MODE_INCREASE_COUNT);
  phonesim::PhoneState state = sim_->Snapshot();

  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  std::vector<int32_t> seen = StageRoad(host_.samples());
  EXPECT_NE(std::find(seen.begin(), seen.end(), ODM_STAGE_ERASE), seen.end());
  EXPECT_EQ(state.erasedBlocks.size(), 3907u);
  EXPECT_EQ(*state.erasedBlocks.begin(), 189u);
  EXPECT_EQ(*state.erasedBlocks.rbegin(), 4095u);
  EXPECT_EQ(state.partitionOverrides, 1u);
  RoadFiles files = Files();
  files.erase = true;
  ExpectPhoneState(PhoneRoad(files, dir_).Follow(StartState()));

  std::vector<std::string> log = LogTexts();
  EXPECT_TRUE(InOrder(log, {"Partition different", "Partition erase", "PROGRAM QCSBL"}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "Partition erase"), 96) << "4 % to 99 %";
  ExpectNothingOpen();
}

TEST_F(FlashJobTest, Key1PhoneWithKey2ImageTakesTheK1Sibling) {
  phone_.engine.modelId = 0x50000;
  phone_.partitionTable = PartitionTableOf("key2_K1.hex");
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");

  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  EXPECT_TRUE(
      InOrder(LogTexts(), {"Try to find Key1 image...", "Got Key1 image...", "Dloader loading"}));
  // No LANGUAGE or FLEX image was given: the road has none.
  ExpectPhoneState(PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2_K1.hex", "", "", "PELLAN.vdh"), dir_)
                       .Follow(StartState()));
}

// The CLOSE after a QCSBL header whose blocks were all acknowledged, and the
// QCSBL open after it, are not judged.
TEST_F(FlashJobTest, WrongAnswersAfterAnAcceptedQcsblHeaderGoOn) {
  for (const char* text : {"CLOSE@1=code:99", "OPEN_IMAGE@2=code:99"}) {
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(text, &rule, &error)) << error;
    phone_.faults.push_back(rule);
  }
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");
  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  // Both faulted requests were carried out; only their answers were wrong.
  ExpectPhoneState(
      PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2.hex", "", ""), dir_).Follow(StartState()));
}

TEST_F(FlashJobTest, ModelIdOfNeitherKeyLoadsTheKey1Loader) {
  phone_.engine.modelId = 0x12345;
  StartPhone();
  RunJob(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");
  EXPECT_STREQ(host_.message(), "SW update was completed successfully !!!");
  EXPECT_FALSE(LogHas("Try to find Key1 image..."));
  ExpectPhoneState(PhoneRoad(Files(ODM_MODE_KEEP_COUNT, "key2.hex", "", "", "PELLAN.vdh"), dir_)
                       .Follow(StartState()));
}

}  // namespace
