// Bad input at ODM_Flash: port numbers out of the usual range, records that
// are missing, over-long paths, paths that name folders, and the longest
// message in a buffer of exactly ODM_MESSAGE_MIN_SIZE bytes with canaries on
// both sides. Each call gets its documented result and nothing is written
// outside the host's buffer.
#include <climits>
#include <cstring>
#include <string>

#include "support/flash_job_fixture.h"

namespace {

// Polls and waits at a small fraction of their real length.
void FastSleep(uint32_t ms) { PlatformRealSleep(ms >= 50 ? ms / 100 : (ms > 1 ? 1 : ms)); }

constexpr unsigned char kCanary = 0xA5;
constexpr size_t kGuard = 64;

// The host's message buffer with guard bytes before and after it.
struct GuardedMessage {
  unsigned char before[kGuard];
  char text[ODM_MESSAGE_MIN_SIZE];
  unsigned char after[kGuard];

  GuardedMessage() {
    memset(this, kCanary, sizeof(*this));
    text[0] = '\0';
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (before[i] != kCanary || after[i] != kCanary) {
        return false;
      }
    }
    return true;
  }
};

class ApiInput : public FlashJobTest {
 public:
  void SetUp() override {
    FlashJobTest::SetUp();
    PlatformSetSleepHook(FastSleep);
  }

  // Starts a job with the guarded buffer and waits for its end.
  int32_t RunGuarded(int32_t port, const std::string& loaders, const std::string& image,
                     const std::string& lang = "", const std::string& flex = "") {
    options_.nRefurbishMode = ODM_MODE_KEEP_COUNT;
    status_ = FlashStatus{};
    const int32_t started = ODM_Flash(port, loaders.c_str(), image.c_str(), lang.c_str(),
                                      flex.c_str(), 0, &options_, &status_, message_.text);
    if (started == 1) {
      WaitForEnd();
    }
    return started;
  }

  void WaitForEnd() {
    for (int i = 0; i < 60000; ++i) {
      StatusSample s{__atomic_load_n(&status_.nStage, __ATOMIC_ACQUIRE), 0,
                     __atomic_load_n(&status_.nResult, __ATOMIC_ACQUIRE)};
      if (JobHost::Ended(s)) {
        // A success writes the worker's last log line after its end status.
        if (s.stage == ODM_STAGE_DONE) {
          EXPECT_TRUE(JobHost::WaitForLastLogLine(
              log_, "ODM_Flash return...",
              std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        }
        return;
      }
      PlatformRealSleep(1);
    }
    ADD_FAILURE() << "job did not end";
  }

  // A file path of exactly `length` characters inside the test's folder.
  std::string PathOfLength(size_t length, const std::string& suffix) const {
    std::string path = dir_.file("");
    std::string name;
    while (path.size() + name.size() + suffix.size() < length) {
      name += (name.size() % 200 == 199) ? '/' : 'p';
    }
    if (!name.empty() && name.back() == '/') {
      name.back() = 'p';
    }
    return path + name + suffix;
  }

  FlashOptions options_{};
  FlashStatus status_{};
  GuardedMessage message_;
};

TEST_F(ApiInput, PortNumbersOutsideTheUsualRangeFailAtTheFirstOpen) {
  struct Case {
    int32_t port;
    const char* message;
  } cases[] = {{-1, "[\\\\.\\COM-1 port is not valid]"},
               {INT_MIN, "[\\\\.\\COM-2147483648 port is not valid]"},
               {INT_MAX, "[\\\\.\\COM2147483647 port is not valid]"},
               {1000000, "[\\\\.\\COM1000000 port is not valid]"}};
  for (const Case& c : cases) {
    ASSERT_EQ(RunGuarded(c.port, images_, Image("key2.hex")), 1) << c.port;
    EXPECT_STREQ(message_.text, c.message);
    EXPECT_EQ(status_.nResult, ODM_RESULT_FAILED);
    EXPECT_TRUE(message_.GuardsIntact());
  }
}

TEST_F(ApiInput, PortZeroAndMissingRecordsAreRefusedWithoutAJob) {
  FlashOptions options{};
  FlashStatus status{1, 2, 3};
  EXPECT_EQ(ODM_Flash(0, "", "", "", "", 0, &options, &status, message_.text), 0);
  EXPECT_EQ(ODM_Flash(3, "", "", "", "", 0, nullptr, &status, message_.text), 0);
  EXPECT_EQ(ODM_Flash(3, "", "", "", "", 0, &options, nullptr, message_.text), 0);
  EXPECT_EQ(ODM_Flash(3, "", "", "", "", 0, &options, &status, nullptr), 0);
  EXPECT_EQ(status.nProgress, 1u);
  EXPECT_EQ(status.nResult, 2);
  EXPECT_EQ(status.nStage, 3);
  EXPECT_STREQ(message_.text, "");
  EXPECT_TRUE(message_.GuardsIntact());
}

// The longest message is the image path with 63 more characters: a path of
// 448 characters just fits the buffer; a longer one is cut at its end and
// still terminated.
TEST_F(ApiInput, LongestMessageFitsTheMinimumBufferAndLongerOnesAreCut) {
  StartPhone();
  for (size_t length : {size_t{448}, size_t{449}, size_t{3000}}) {
    const std::string image = PathOfLength(length, ".hex");
    ASSERT_EQ(image.size(), length);
    ASSERT_EQ(RunGuarded(kJobPort, images_, image), 1);
    const std::string full =
        "[" + image + "_an error occurred during the fopen processing of the request]";
    ASSERT_EQ(full.size(), length + 63);
    EXPECT_EQ(std::string(message_.text), full.substr(0, ODM_MESSAGE_MIN_SIZE - 1)) << length;
    EXPECT_TRUE(message_.GuardsIntact()) << length;
  }
}

TEST_F(ApiInput, LoaderFolderTooLongForTheLoaderPath) {
  StartPhone();
  const std::string loaders = PathOfLength(300, "");
  ASSERT_EQ(RunGuarded(kJobPort, loaders, Image("key2.hex")), 1);
  EXPECT_STREQ(message_.text, "PELLAN.vdh Open Failed");
  EXPECT_TRUE(message_.GuardsIntact());
}

// A KEY1 phone with a KEY2 image whose path leaves no room for "_K1" in the
// 512-byte sibling path: the search fails instead of cutting the path.
TEST_F(ApiInput, ImagePathTooLongForTheKey1Sibling) {
  phone_.engine.modelId = 0x50000;
  StartPhone();
  const std::string image = PathOfLength(600, ".hex");
  std::filesystem::create_directories(std::filesystem::path(image).parent_path());
  std::filesystem::copy_file(Image("key2.hex"), image);
  std::filesystem::copy_file(Image("key2_K1.hex"), image.substr(0, image.size() - 4) + "_K1.hex");
  ASSERT_EQ(RunGuarded(kJobPort, images_, image), 1);
  EXPECT_STREQ(message_.text, "Your HW KEY is KEY1. But image is KEY2");
  EXPECT_TRUE(LogHas("No Key1 image..."));
  EXPECT_TRUE(message_.GuardsIntact());
}

// Folders where files are expected fail as files that do not open.
TEST_F(ApiInput, FoldersGivenForFiles) {
  const std::string folder = dir_.file("a-folder.hex");
  std::filesystem::create_directories(folder);
  struct Case {
    const char* what;
    std::string image, lang, flex, message;
  } cases[] = {
      {"image", folder, "", "",
       "[" + folder + "_an error occurred during the fopen processing of the request]"},
      {"language", Image("key2.hex"), folder, "", "Lang file open failed!"},
      {"flex", Image("key2.hex"), "", folder, "FLEX file Open Failed"},
  };
  for (const Case& c : cases) {
    sim_.reset();  // a failed job leaves the phone in its loader
    StartPhone();
    ASSERT_EQ(RunGuarded(kJobPort, images_, c.image, c.lang, c.flex), 1) << c.what;
    EXPECT_EQ(std::string(message_.text), c.message) << c.what;
    EXPECT_TRUE(message_.GuardsIntact()) << c.what;
  }
}

}  // namespace
