// Jobs against a hostile phone: every request is carried out, but answers
// come back bent by chance (hostile.h). Whatever the phone says, each job
// ends within its bound, with a success that leaves the phone holding the
// files or with one of the job's own failure messages.
#include <set>
#include <string>

#include "hostile.h"
#include "matrix_fixture.h"

namespace {

bool IsJobMessage(const std::string& message) {
  static const std::set<std::string> kFixed = {
      "Version hex read failed!",
      "New hex is old format1!",
      "Your HW KEY is KEY2. But image is KEY1",
      "Your HW KEY is KEY1. But image is KEY2",
      "PELLAN.vdh Open Failed",
      "Flash program module was not transffered",
      "AMSS file Open Failed",
      "Search Patrion Data Failed",
      "Erase NAND Failed",
      "Programming AMSS Failed",
      "Programming MI Partition Table Failed",
      "Search QCSBLHD Data Failed",
      "Programming QCSBLHD Failed",
      "Search QCSBL Data Failed",
      "Search OEMSBLHD Data Failed",
      "Programming OEMSBLHD Failed",
      "Search OEMSBL Data Failed",
      "Programming OEMSBL Failed",
      "Search AMSSHD Data Failed",
      "Programming AMSS_HD Failed",
      "Search AMSS Data Failed",
      "Programming amss Failed",
      "Lang file open failed!",
      "Language writing failed",
      "FLEX file Open Failed",
      "Programming FLEX Failed",
      "Programming FLEX_FS Failed",
      "[COM3 port is not valid]",
  };
  if (kFixed.count(message) != 0) {
    return true;
  }
  // "[<code or mode>_an error occurred during the <request> processing of the request]"
  static const std::set<std::string> kNumbers = {"58", "6",  "7",  "32", "34", "1",  "23", "2",
                                                 "3",  "21", "10", "11", "13", "14", "41", "171"};
  const std::string middle = "_an error occurred during the ";
  const std::string tail = " processing of the request]";
  const size_t under = message.find(middle);
  if (message.empty() || message[0] != '[' || under == std::string::npos ||
      message.size() < tail.size() ||
      message.compare(message.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string request =
      message.substr(under + middle.size(), message.size() - tail.size() - under - middle.size());
  return kNumbers.count(message.substr(1, under - 1)) != 0 && !request.empty() &&
         request.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
}

// A header the phone received more than once (its answer was bent, so the
// host sent the block again) is taken for more header; one copy is what the
// files hold.
void FoldRepeatedHeaders(phonesim::PhoneState* state, const MatrixJobTest& job) {
  for (int mode : {4, 5}) {
    auto it = state->images.find(mode);
    const std::string text = ReadFile(job.Image("key2.hex"));
    const std::vector<uint8_t> once =
        Bytes(ObjcopyDecode(SectionText(text, mode == 4 ? 4 : 6), TempDir()));
    if (it == state->images.end() || once.empty()) {
      continue;
    }
    std::vector<uint8_t>& header = it->second.header;
    bool repeated = header.size() % once.size() == 0 && !header.empty();
    for (size_t i = 0; repeated && i < header.size(); ++i) {
      repeated = header[i] == once[i % once.size()];
    }
    if (repeated) {
      header = once;
    }
  }
}

class HostilePhone : public MatrixJobTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(HostilePhone, JobEndsCleanly) {
  phonesim::HostileSettings settings;
  settings.seed = GetParam();
  settings.percent = 8;
  auto mutator = std::make_shared<phonesim::HostileMutator>(settings);
  phone_.mutator = mutator;
  StartPhone();
  RunJob(ODM_MODE_INCREASE_COUNT);

  const std::string message = host_.message();
  const bool success = host_.samples().back().stage == ODM_STAGE_DONE;
  if (success) {
    EXPECT_EQ(message, "SW update was completed successfully !!!");
    phonesim::PhoneState state = sim_->Snapshot();
    FoldRepeatedHeaders(&state, *this);
    ExpectPhoneFlashed(state, "key2.hex", "language.hex", "flex.hex");
    ExpectLoader(state, "PELLAN_key2.vdh");
  } else {
    EXPECT_EQ(host_.samples().back().result, ODM_RESULT_FAILED);
    EXPECT_TRUE(IsJobMessage(message)) << message;
  }
  ExpectNothingOpen();
  sim_.reset();  // the mutator belongs to the phone thread until it has stopped
  printf("seed %u: %u of %u answers bent; %s\n", GetParam(), mutator->Mutated(), mutator->Answers(),
         success ? "flashed" : message.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostilePhone, testing::Range(1u, 17u));

}  // namespace
