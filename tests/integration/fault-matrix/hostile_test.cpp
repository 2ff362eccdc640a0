// Jobs against a hostile phone: every request is carried out, but answers
// come back bent by chance (phone-sim's faults/hostile.h). Whatever the
// phone says, each job ends within its bound, with a success or one of the
// job's own failure messages, and with the phone in the state of the job's
// road as far as it went: the files' bytes, every request as often as the
// phone took it.
#include <map>
#include <set>
#include <string>

#include "faults/hostile.h"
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

// Which steps of a road the phone carried out, and how often, read from its
// request log: each request it carried out is the road's next step or a
// resend of the step before (a lost answer makes the host send again).
// Requests it did not carry out (ignored while restarting, or unknown to the
// software it ran, as a resent CMD_GO is to the loader) are passed over.
struct Replay {
  std::map<int, int> times;
  int last = -1;  // the furthest step reached
  unsigned resends = 0;
  std::string offRoad;  // the first request the road does not explain
};

Replay ReplayLog(const PhoneRoad& road, const phonesim::PhoneState& state) {
  Replay replay;
  const std::vector<RoadStep>& steps = road.Steps();
  size_t next = 0;
  for (const phonesim::RequestLogEntry& entry : state.requests) {
    if (entry.name == "UNKNOWN" || entry.name == "BAD_FRAME" ||
        entry.note == "ignored while restarting") {
      continue;
    }
    auto is = [&](size_t i) {
      return steps[i].request == entry.name &&
             (steps[i].argument < 0 || steps[i].argument == entry.argument);
    };
    if (next < steps.size() && is(next)) {
      replay.last = static_cast<int>(next);
      ++replay.times[replay.last];
      ++next;
    } else if (next > 0 && is(next - 1)) {
      ++replay.times[static_cast<int>(next - 1)];
      ++replay.resends;
    } else {
      replay.offRoad = entry.name + " (" + std::to_string(entry.argument) + ") after step " +
                       std::to_string(replay.last);
      break;
    }
  }
  return replay;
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
  } else {
    EXPECT_EQ(host_.samples().back().result, ODM_RESULT_FAILED);
    EXPECT_TRUE(IsJobMessage(message)) << message;
  }

  // The phone's whole state: the road as far as the phone's log shows it
  // went (through the erase when a bent answer said the table differs),
  // every request as often as the phone carried it out (a request carried
  // out twice is one whose answer the host could not take). A success is
  // the whole road.
  const phonesim::PhoneState state = sim_->Snapshot();
  RoadFiles files = Files();
  const PhoneRoad plain(files, dir_);
  files.erase = true;
  const PhoneRoad erasing(files, dir_);
  Replay replay = ReplayLog(plain, state);
  const PhoneRoad* road = &plain;
  if (!replay.offRoad.empty()) {
    Replay other = ReplayLog(erasing, state);
    if (other.offRoad.empty()) {
      replay = other;
      road = &erasing;
    }
  }
  EXPECT_EQ(replay.offRoad, "") << "the host left the job's road";
  if (success) {
    EXPECT_EQ(replay.last, static_cast<int>(road->Steps().size()) - 1) << "success before the end";
  }
  ExpectPhoneState(replay.last < 0 ? StartState()
                                   : road->FollowCounts(StartState(), replay.times, replay.last));
  ExpectNothingOpen();
  sim_.reset();  // the mutator belongs to the phone thread until it has stopped
  printf("seed %u: %u of %u answers bent, %u resends; %s\n", GetParam(), mutator->Mutated(),
         mutator->Answers(), replay.resends, success ? "flashed" : message.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostilePhone, testing::Range(1u, 17u),
                         [](const auto& info) { return "seed_" + std::to_string(info.param); });

}  // namespace
