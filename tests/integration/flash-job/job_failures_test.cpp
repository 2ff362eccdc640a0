// Every way a job fails, against phone-sim: the exact message, nResult 2,
// the stage and progress as they were, and nothing left open.
#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/DownloadProtocol.h"
#include "support/end_messages.h"
#include "support/flash_job_fixture.h"

namespace {

const char kFopen[] = "an error occurred during the fopen processing of the request";

class JobFailure;
using Setup = std::function<void(JobFailure&)>;

struct FailureCase {
  const char* name;
  Setup setup;
  std::string message;  // "$IMAGE" stands for the image path
  int32_t stage;
  int32_t progress;  // -1: not checked
  int32_t mode = ODM_MODE_INCREASE_COUNT;
  bool startPhone = true;
};

class JobFailure : public FlashJobTest, public testing::WithParamInterface<FailureCase> {
 public:
  void Fault(const std::string& text) {
    phonesim::FaultRule rule;
    std::string error;
    ASSERT_TRUE(phonesim::FaultRule::Parse(text, &rule, &error)) << text << ": " << error;
    phone_.faults.push_back(rule);
  }

  // Something happens to the bench once the phone's state says so: by
  // default the phone is unplugged for good (its link goes away) once the
  // host has read the answer and closed the port for the phone's restart,
  // which its log tells: the restartLine_-th "Waiting until Phone
  // initializing" follows the close.
  std::function<bool(const phonesim::PhoneState&)> unplugWhen_;
  int restartLine_ = 1;
  std::function<void()> then_ = [this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> log = LogTexts();
      if (std::count(log.begin(), log.end(), "Waiting until Phone initializing") >= restartLine_) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim_->Stop();
  };

  // Puts a link to a device (target) or a FIFO (empty target) in the place
  // of one of the set's files.
  void Replace(const std::string& name, const std::string& target) {
    std::filesystem::remove(Image(name));
    if (target.empty()) {
      ASSERT_EQ(mkfifo(Image(name).c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink(target, Image(name));
    }
  }

  void WriteTruncatedImage(int sectionsKept) {
    std::string text = FileText("key2.hex");
    char marker[8];
    snprintf(marker, sizeof(marker), ";%02X", sectionsKept + 1);
    size_t cut = text.find(marker);
    if (cut == std::string::npos) {
      snprintf(marker, sizeof(marker), ";%02x", sectionsKept + 1);
      cut = text.find(marker);
    }
    ASSERT_NE(cut, std::string::npos);
    WriteFile(Image("key2.hex"), text.substr(0, cut));
  }
};

// How far each job got, as the phone's state shows it: the request it ended
// on and how often the phone carried it out ("CLOSE@4:1"; "AMSS#2:0" is the
// block of index 2 of the AMSS section, "#-1" the last), then requests
// before it that the phone did not carry out. Cases not listed ended before
// anything reached the phone's memory.
const std::map<std::string, std::vector<std::string>> kReached = {
    {"loader_block_refused", {"CMD_WRITE@2:0"}},
    {"hello", {"HELLO@1:1"}},
    {"security_mode", {"SECURITY_MODE@1:0"}},
    {"image_gone_before_streaming", {"SECURITY_MODE@1:1"}},
    {"no_sections", {"SECURITY_MODE@1:1"}},
    {"erase_refused", {"ERASE_BLOCK@100:1"}},
    {"image_gone_during_erase", {"ERASE_BLOCK@3907:1"}},
    {"image_emptied_during_erase", {"ERASE_BLOCK@3907:1"}},
    {"partition_table_refused", {"PARTITION_TABLE@1:0"}},
    {"qcsbl_hd_open", {"OPEN_IMAGE@1:0"}},
    {"no_qcsbl_hd", {"OPEN_IMAGE@1:1"}},
    {"qcsbl_hd_write", {"STREAM_WRITE@1:0"}},
    {"qcsbl_hd_unanswered_close_refused", {"CLOSE@1:1", "QCSBLHD#-1:0"}},
    {"qcsbl_hd_unanswered_open_refused", {"OPEN_IMAGE@2:0", "QCSBLHD#-1:0"}},
    {"qcsbl_unanswered_close_refused", {"CLOSE@2:1", "QCSBL#-1:0"}},
    {"no_qcsbl", {"OPEN_IMAGE@2:1"}},
    {"qcsbl_write", {"QCSBL#0:0"}},
    {"no_oemsbl_hd", {"CLOSE@2:1"}},
    {"oemsbl_hd_write", {"OPEN_IMAGE@3:0"}},
    {"no_oemsbl", {"OPEN_IMAGE@3:1"}},
    {"oemsbl_write", {"OEMSBL#1:0"}},
    {"oemsbl_close", {"CLOSE@3:1"}},
    {"no_amss_hd", {"CLOSE@3:1"}},
    {"amss_hd_write", {"OPEN_IMAGE@4:0"}},
    {"no_amss", {"OPEN_IMAGE@4:1"}},
    {"amss_write", {"AMSS#2:0"}},
    {"amss_close", {"CLOSE@4:1"}},
    {"lang_missing", {"CLOSE@4:1"}},
    {"lang_open", {"OPEN_IMAGE@5:0"}},
    {"lang_write", {"LANGUAGE#0:0"}},
    {"lang_close", {"CLOSE@5:1"}},
    {"flex_missing", {"CLOSE@5:1"}},
    {"flex_open", {"OPEN_IMAGE@6:0"}},
    {"flex_write", {"FLEX#0:0"}},
    {"flex_close", {"CLOSE@6:1"}},
    {"flex_fs_open", {"OPEN_IMAGE@7:0"}},
    {"flex_fs_write", {"FLEX_FS#0:0"}},
    {"flex_fs_close", {"CLOSE@7:1"}},
    {"cefs_open", {"OPEN_IMAGE@8:0"}},
    {"cefs_close", {"CLOSE@8:1"}},
    {"reset", {"RESET@1:1"}},
    {"port_gone_after_reset", {"RESET@1:1"}},
    {"diag_control", {"DIAG_CONTROL_F@1:0"}},
    {"diag_zan", {"DIAG_ZAN_CMD_F@1:0"}},
    {"refurbish_only_diag_zan", {"DIAG_ZAN_CMD_F@1:0"}},
    {"diag_control_refused", {"DIAG_CONTROL_F@1:0"}},
    {"diag_zan_refused", {"DIAG_ZAN_CMD_F@1:0"}},
    {"refurbish_only_diag_control_refused", {"DIAG_CONTROL_F@1:0"}},
    {"lang_is_a_device", {"CLOSE@4:1"}},
    {"flex_is_a_fifo", {"CLOSE@5:1"}},
    {"amss_cable_pulled", {"AMSS#2:1"}},
};

int RoadIndex(const PhoneRoad& road, const std::string& target) {
  const size_t hash = target.find('#');
  if (hash == std::string::npos) {
    return road.Find(target);
  }
  const std::string image = target.substr(0, hash);
  int block = std::stoi(target.substr(hash + 1));
  if (block < 0) block += road.Blocks(image);
  return road.FindBlock(image, block);
}

ExpectedPhone ReachedState(const PhoneRoad& road, const ExpectedPhone& start,
                           const std::string& name) {
  auto it = kReached.find(name);
  if (it == kReached.end()) {
    return start;
  }
  std::map<int, int> times;
  int last = -1;
  for (const std::string& item : it->second) {
    const size_t colon = item.rfind(':');
    const int at = RoadIndex(road, item.substr(0, colon));
    EXPECT_GE(at, 0) << item << " is not on the job's road";
    times[at] = std::stoi(item.substr(colon + 1));
    if (last < 0) last = at;
  }
  return road.FollowCounts(start, times, last);
}

TEST_P(JobFailure, EndsWithItsMessage) {
  const FailureCase& c = GetParam();
  // The roads are read from the files before the case changes them.
  RoadFiles files = Files(c.mode);
  const PhoneRoad plain(files, dir_);
  files.erase = true;
  const PhoneRoad erasing(files, dir_);
  const std::vector<uint8_t> table = phone_.partitionTable;
  c.setup(*this);
  const PhoneRoad& road = phone_.partitionTable != table ? erasing : plain;
  const ExpectedPhone start = StartState();
  if (HasFatalFailure()) {
    return;
  }
  if (c.startPhone) {
    StartPhone();
  }
  std::thread unplugger;
  if (unplugWhen_) {
    unplugger = std::thread([this] {
      if (sim_->WaitUntil(unplugWhen_, std::chrono::seconds(60))) {
        then_();
      }
    });
  }
  RunJob(c.mode);
  if (unplugger.joinable()) {
    unplugger.join();
  }

  std::string expected = c.message;
  size_t image = expected.find("$IMAGE");
  if (image != std::string::npos) {
    expected.replace(image, 6, Image("key2.hex"));
  }
  EXPECT_EQ(std::string(host_.message()), expected);
  StatusSample end = host_.samples().back();
  EXPECT_EQ(end.result, ODM_RESULT_FAILED);
  EXPECT_EQ(end.stage, c.stage);
  if (c.progress >= 0) {
    EXPECT_EQ(end.progress, static_cast<uint32_t>(c.progress));
  }
  for (size_t i = 0; i + 1 < host_.samples().size(); ++i) {
    EXPECT_EQ(host_.samples()[i].result, ODM_RESULT_RUNNING) << "2 only at the end";
  }
  std::vector<std::string> log = LogTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), expected) << "the message is the log's last line";
  if (c.startPhone) {
    ExpectPhoneState(ReachedState(road, start, c.name));
  }
  ExpectNothingOpen();
}

std::vector<FailureCase> Cases() {
  using F = JobFailure;
  auto fault = [](std::string text) { return [text](F& t) { t.Fault(text); }; };
  auto none = [](F&) {};
  auto different = [](F& t) { t.phone_.partitionTable = std::vector<uint8_t>(16, 0x5A); };
  return {
      // Preparation in DIAG and the boot downloader.
      {"no_port", none, "[COM3 port is not valid]", 6, 100, 1, false},
      {"version_read", fault("VERSION_READ=reject:6"), "Version hex read failed!", 6, 100},
      {"image_missing", [](F& t) { std::filesystem::remove(t.Image("key2.hex")); },
       "[$IMAGE_" + std::string(kFopen) + "]", 6, 100},
      // Only a regular file is an image: a device never ends, a FIFO's open
      // would wait for a writer. Each fails at its own open.
      {"image_is_a_device", [](F& t) { t.Replace("key2.hex", "/dev/zero"); },
       "[$IMAGE_" + std::string(kFopen) + "]", 6, 100},
      {"image_is_a_fifo", [](F& t) { t.Replace("key2.hex", ""); },
       "[$IMAGE_" + std::string(kFopen) + "]", 6, 100},
      {"loader_is_a_fifo", [](F& t) { t.Replace("PELLAN_key2.vdh", ""); }, "PELLAN.vdh Open Failed",
       8, 100},
      {"lang_is_a_device", [](F& t) { t.Replace("language.hex", "/dev/zero"); },
       "Lang file open failed!", 0, -1},
      {"flex_is_a_fifo", [](F& t) { t.Replace("flex.hex", ""); }, "FLEX file Open Failed", 1, -1},
      {"old_format", [](F& t) { WriteFile(t.Image("key2.hex"), ":00000001FF\n"); },
       "New hex is old format1!", 6, 100},
      {"diag_dload", fault("DIAG_DLOAD_F=none"), RequestFailed(DIAG_DLOAD_F, "DIAG_DLOAD_F"), 8, 0},
      // Pulled out before answering: no answer, however often it is asked.
      {"diag_dload_unplugged", fault("DIAG_DLOAD_F=hangup:0:60000"),
       RequestFailed(DIAG_DLOAD_F, "DIAG_DLOAD_F"), 8, 0},
      {"port_gone_after_restart",
       [](F& t) {
         t.unplugWhen_ = [](const phonesim::PhoneState& s) {
           return s.mode == phonesim::Mode::kRestarting;
         };
       },
       "[COM3 port is not valid]", 8, 100},
      {"nop", fault("CMD_NOP=reject:6"), RequestFailed(CMD_NOP, "CMD_NOP"), 8, 100},
      {"preq", fault("CMD_PREQ=code:9"), RequestFailed(CMD_PREQ, "CMD_PREQ"), 8, 100},
      {"batcheck", fault("CMD_BATCHECK=reject:6"), RequestFailed(CMD_BATCHECK, "CMD_BATCHECK"), 8,
       100},
      {"model_id", fault("CMD_READ_QFUSE_MODEL_ID_REQ=reject:6"),
       RequestFailed(CMD_READ_QFUSE_MODEL_ID_REQ, "CMD_READ_QFUSE_MODEL_ID_REQ"), 8, 100},
      {"key2_phone_key1_image",
       [](F& t) {
         std::filesystem::copy_file(t.Image("key1.hex"), t.Image("key2.hex"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "Your HW KEY is KEY2. But image is KEY1", 8, 100},
      {"key1_phone_no_sibling",
       [](F& t) {
         t.phone_.engine.modelId = 0x50000;
         std::filesystem::remove(t.Image("key2_K1.hex"));
       },
       "Your HW KEY is KEY1. But image is KEY2", 8, 100},
      {"key1_phone_key2_sibling",
       [](F& t) {
         t.phone_.engine.modelId = 0x50000;
         std::filesystem::copy_file(t.Image("key2.hex"), t.Image("key2_K1.hex"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "Your HW KEY is KEY1. But image is KEY2", 8, 100},
      {"loader_missing", [](F& t) { std::filesystem::remove(t.Image("PELLAN_key2.vdh")); },
       "PELLAN.vdh Open Failed", 8, 100},
      {"loader_block_refused", fault("CMD_WRITE@2=reject:6"),
       "Flash program module was not transffered", 8, 100},
      // The loader's streaming protocol.
      {"hello", fault("HELLO=code:99"), RequestFailed(HELLO, "HELLO"), 8, 100},
      {"security_mode", fault("SECURITY_MODE=log:busy"),
       RequestFailed(SECURITY_MODE, "SECURITY_MODE"), 8, 100},
      {"image_gone_before_streaming",
       [](F& t) {
         // Removed while the phone restarts into its boot downloader.
         t.unplugWhen_ = [](const phonesim::PhoneState& s) { return s.dloadCount > 0; };
         t.then_ = [&t] { std::filesystem::remove(t.Image("key2.hex")); };
       },
       "AMSS file Open Failed", 8, 100},
      {"no_sections", [](F& t) { t.WriteTruncatedImage(0); }, "Search Patrion Data Failed", 8, 100},
      {"erase_refused",
       [=](F& t) {
         different(t);
         t.Fault("ERASE_BLOCK@100=code:99");
       },
       "Erase NAND Failed", 15, 7},
      // The image file changes while the phone erases its flash.
      {"image_gone_during_erase",
       [=](F& t) {
         different(t);
         t.unplugWhen_ = [](const phonesim::PhoneState& s) { return s.eraseRequests > 0; };
         t.then_ = [&t] { std::filesystem::remove(t.Image("key2.hex")); };
       },
       "Programming AMSS Failed", 15, -1},
      {"image_emptied_during_erase",
       [=](F& t) {
         different(t);
         t.unplugWhen_ = [](const phonesim::PhoneState& s) { return s.eraseRequests > 0; };
         t.then_ = [&t] { WriteFile(t.Image("key2.hex"), "*marker\r\n"); };
       },
       "Search Patrion Data Failed", 15, -1},
      {"partition_table_refused", fault("PARTITION_TABLE=log:no"),
       "Programming MI Partition Table Failed", 8, 100},
      {"qcsbl_hd_open", fault("OPEN_IMAGE@1=status:1"), RequestFailed(QCSBL_HD_IMG, "QCSBL_HD_IMG"),
       8, 100},
      {"no_qcsbl_hd", [](F& t) { t.WriteTruncatedImage(1); }, "Search QCSBLHD Data Failed", 8, 100},
      {"qcsbl_hd_write", fault("STREAM_WRITE@1=log:bad"), "Programming QCSBLHD Failed", 8, 100},
      // The header's only block goes unanswered (20 attempts): the CLOSE and
      // the QCSBL open after it must then be answered rightly.
      {"qcsbl_hd_unanswered_close_refused",
       [](F& t) {
         t.Fault("STREAM_WRITE@1-20=none");
         t.Fault("CLOSE@1=code:99");
       },
       RequestFailed(CLOSE, "CLOSE"), 8, 100},
      {"qcsbl_hd_unanswered_open_refused",
       [](F& t) {
         t.Fault("STREAM_WRITE@1-20=none");
         t.Fault("OPEN_IMAGE@2=status:1");
       },
       RequestFailed(QCSBL_IMG, "QCSBL_IMG"), 8, 100},
      {"qcsbl_unanswered_close_refused",
       [](F& t) {
         int last = t.FirstWriteOf("QCSBL") + t.Blocks("key2.hex", 3) - 1;
         t.Fault("STREAM_WRITE@" + std::to_string(last) + "-" + std::to_string(last + 19) +
                 "=none");
         t.Fault("CLOSE@2=code:99");
       },
       RequestFailed(CLOSE, "CLOSE"), 8, 100},
      {"no_qcsbl", [](F& t) { t.WriteTruncatedImage(2); }, "Search QCSBL Data Failed", 8, 100},
      {"qcsbl_write",
       [](F& t) { t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("QCSBL")) + "=log:x"); },
       "Programming QCSBLHD Failed", 8, 100},
      {"no_oemsbl_hd", [](F& t) { t.WriteTruncatedImage(3); }, "Search OEMSBLHD Data Failed", 8,
       100},
      {"oemsbl_hd_write", fault("OPEN_IMAGE@3=status:2"), "Programming OEMSBLHD Failed", 8, 100},
      {"no_oemsbl", [](F& t) { t.WriteTruncatedImage(4); }, "Search OEMSBL Data Failed", 8, 100},
      {"oemsbl_write",
       [](F& t) {
         t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("OEMSBL") + 1) + "=log:x");
       },
       "Programming OEMSBL Failed", 8, 100},
      {"oemsbl_close", fault("CLOSE@3=code:99"), RequestFailed(CLOSE, "CLOSE"), 8, 100},
      {"no_amss_hd", [](F& t) { t.WriteTruncatedImage(5); }, "Search AMSSHD Data Failed", 8, 100},
      {"amss_hd_write", fault("OPEN_IMAGE@4=log:x"), "Programming AMSS_HD Failed", 8, 100},
      {"no_amss", [](F& t) { t.WriteTruncatedImage(6); }, "Search AMSS Data Failed", 8, 100},
      {"amss_write",
       [](F& t) {
         t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("AMSS") + 2) + "=log:x");
       },
       "Programming amss Failed", 0, -1},
      {"amss_close", fault("CLOSE@4=code:99"), RequestFailed(CLOSE, "CLOSE"), 0, -1},
      // The cable pulled in the middle of the AMSS transfer: the write fails
      // at once instead of retrying a device that is gone (see
      // PulledCableEndsTheJobAtOnce for how fast).
      {"amss_cable_pulled",
       [](F& t) {
         t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("AMSS") + 2) + "=hangup:0:60000");
       },
       "Programming amss Failed", 0, -1},
      {"lang_missing", [](F& t) { std::filesystem::remove(t.Image("language.hex")); },
       "Lang file open failed!", 0, -1},
      {"lang_open", fault("OPEN_IMAGE@5=status:1"),
       RequestFailed(OPEN_MODE_LANGUAGE_IMG, "OPEN_MODE_LANGUAGE_IMG"), 0, -1},
      {"lang_write",
       [](F& t) {
         t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("LANGUAGE")) + "=log:x");
       },
       "Language writing failed", 1, -1},
      {"lang_close", fault("CLOSE@5=code:99"), RequestFailed(CLOSE, "CLOSE"), 1, -1},
      {"flex_missing", [](F& t) { std::filesystem::remove(t.Image("flex.hex")); },
       "FLEX file Open Failed", 1, -1},
      {"flex_open", fault("OPEN_IMAGE@6=status:1"),
       RequestFailed(OPEN_MODE_FLEX_IMG, "OPEN_MODE_FLEX_IMG"), 1, -1},
      {"flex_write",
       [](F& t) { t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("FLEX")) + "=log:x"); },
       "Programming FLEX Failed", 2, -1},
      {"flex_close", fault("CLOSE@6=code:99"), RequestFailed(CLOSE, "CLOSE"), 2, -1},
      {"flex_fs_open", fault("OPEN_IMAGE@7=status:1"),
       RequestFailed(OPEN_MODE_FLEX_FS_IMG, "OPEN_MODE_FLEX_FS_IMG"), 2, -1},
      {"flex_fs_write",
       [](F& t) {
         t.Fault("STREAM_WRITE@" + std::to_string(t.FirstWriteOf("FLEX_FS")) + "=log:x");
       },
       "Programming FLEX_FS Failed", 2, -1},
      {"flex_fs_close", fault("CLOSE@7=code:99"), RequestFailed(CLOSE, "CLOSE"), 2, -1},
      // Completion and the refurbish count.
      {"cefs_open", fault("OPEN_IMAGE@8=status:1"),
       RequestFailed(OPEN_MODE_CEFS_APP_IMG, "OPEN_MODE_CEFS_APP_IMG"), 10, 0},
      {"cefs_close", fault("CLOSE@8=code:99"), RequestFailed(CLOSE, "CLOSE"), 10, 0},
      {"reset", fault("RESET=code:99"), RequestFailed(RESET, "RESET"), 10, 0},
      {"port_gone_after_reset",
       [](F& t) {
         t.restartLine_ = 2;
         t.unplugWhen_ = [](const phonesim::PhoneState& s) {
           return s.resetCount > 0 && s.mode == phonesim::Mode::kRestarting;
         };
       },
       "[COM3 port is not valid]", 10, 100},
      {"diag_control", fault("DIAG_CONTROL_F=none"),
       RequestFailed(DIAG_CONTROL_F, "DIAG_CONTROL_F"), 10, 100},
      // A phone that refuses the count change (a boot downloader rejection)
      // has not changed its count: the job fails, however it answers then.
      {"diag_control_refused", fault("DIAG_CONTROL_F@1=reject:6"),
       RequestFailed(DIAG_CONTROL_F, "DIAG_CONTROL_F"), 10, 100},
      {"diag_zan_refused", fault("DIAG_ZAN_CMD_F@1=reject:7"),
       RequestFailed(DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F"), 10, 100},
      {"refurbish_only_diag_control_refused", fault("DIAG_CONTROL_F@1=reject:7"),
       RequestFailed(DIAG_CONTROL_F, "DIAG_CONTROL_F"), 10, 0, ODM_MODE_REFURBISH_ONLY},
      {"diag_zan", fault("DIAG_ZAN_CMD_F=none"), RequestFailed(DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F"),
       10, 100},
      {"refurbish_only_diag_zan", fault("DIAG_ZAN_CMD_F=none"),
       RequestFailed(DIAG_ZAN_CMD_F, "DIAG_ZAN_CMD_F"), 10, 0, ODM_MODE_REFURBISH_ONLY},
  };
}

// Job time after a pull: what the worker asks to sleep (polls and waits) from
// the moment the phone's cable is pulled. A vanished device ends the
// exchange at its first read instead of 20 attempts of 1000 polls.
std::atomic<bool> g_pulled{false};
std::atomic<uint64_t> g_msAfterPull{0};

void CountingSleep(uint32_t ms) {
  if (g_pulled) {
    g_msAfterPull += ms;
  }
  CompressedSleep(ms);
}

TEST_F(FlashJobTest, PulledCableEndsTheJobAtOnce) {
  g_pulled = false;
  g_msAfterPull = 0;
  PlatformSetSleepHook(CountingSleep);
  phonesim::FaultRule rule;
  std::string error;
  ASSERT_TRUE(phonesim::FaultRule::Parse(
      "STREAM_WRITE@" + std::to_string(FirstWriteOf("AMSS") + 2) + "=hangup:0:60000", &rule,
      &error));
  phone_.faults.push_back(rule);
  StartPhone();
  std::thread watch([this] {
    g_pulled = sim_->WaitUntil([](const phonesim::PhoneState& s) { return s.hangups > 0; },
                               std::chrono::seconds(120));
  });
  RunJob(ODM_MODE_KEEP_COUNT);
  watch.join();
  ASSERT_TRUE(g_pulled);
  EXPECT_STREQ(host_.message(), "Programming amss Failed");
  EXPECT_LT(g_msAfterPull.load(), 2000u) << "job time from the pull to the end, in ms";
  ExpectNothingOpen();
}

// Set-up errors of the port. This program's tcsetattr stands in front of the
// C library's and, when armed, fails one chosen call on a terminal of
// /dev/pts (the host's end of the phone's pty; phone-sim sets its side
// through the master, /dev/ptmx).
std::atomic<int> g_failTcsetattrCall{0};  // 1-based call to fail; 0: none
std::atomic<int> g_tcsetattrCalls{0};

bool IsPtsSlave(int fd) {
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
         strncmp(target, "/dev/pts/", 9) == 0;
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios* tio) {
  using Real = int (*)(int, int, const struct termios*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  if (g_failTcsetattrCall != 0 && IsPtsSlave(fd) && ++g_tcsetattrCalls == g_failTcsetattrCall) {
    errno = EIO;
    return -1;
  }
  return real(fd, action, tio);
}

namespace {

// The port's own set-up at its open (raw mode, speed, line format) failing
// leaves the port not valid, though the job's own line settings after it
// succeed: the job fails at the open, not later with a misleading message.
TEST_F(FlashJobTest, PortSetUpErrorMakesThePortNotValid) {
  StartPhone();
  for (int call = 1; call <= 3; ++call) {
    g_tcsetattrCalls = 0;
    g_failTcsetattrCall = call;
    JobHost host;
    host.options().nRefurbishMode = ODM_MODE_INCREASE_COUNT;
    ASSERT_EQ(
        host.Start(kJobPort, images_, Image("key2.hex"), Image("language.hex"), Image("flex.hex")),
        1);
    ASSERT_TRUE(host.WaitForEnd(std::chrono::seconds(180)));
    g_failTcsetattrCall = 0;
    EXPECT_STREQ(host.message(), "[COM3 port is not valid]") << "failed call " << call;
    EXPECT_EQ(host.samples().back(), (StatusSample{ODM_STAGE_START, 100, ODM_RESULT_FAILED}))
        << "failed call " << call;
    EXPECT_EQ(sim_->Snapshot().requests.size(), 0u) << "failed call " << call;
  }
  ExpectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Table, JobFailure, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

}  // namespace
