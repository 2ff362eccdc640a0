// A whole job in-process against phone-sim over a real pseudo-terminal: the
// sample image set in a folder of the test's own, the phone published as
// COM3 there, the job's waits compressed, the log in the same folder.
#ifndef ODM_TESTS_SUPPORT_FLASHJOBFIXTURE_H
#define ODM_TESTS_SUPPORT_FLASHJOBFIXTURE_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image_gen/image_gen.h"
#include "serve/phone_sim.h"
#include "support/job_host.h"
#include "support/log_texts.h"
#include "support/objcopy_image.h"
#include "support/phone_expectation.h"
#include "support/temp_dir.h"

constexpr int kJobPort = 3;

// Members are public so that table-driven cases can set the fixture up.
class FlashJobTest : public testing::Test {
 public:
  void SetUp() override {
    images_ = dir_.file("images");
    ports_ = dir_.file("ports");
    log_ = dir_.file("job.log");
    std::filesystem::create_directories(ports_);
    set_ = phonesim::MakeImageSet(519, SmallSizes());
    std::string error;
    ASSERT_TRUE(phonesim::WriteImageSet(set_, images_, &error)) << error;

    PlatformSetSleepHook(CompressedSleep);
    // Answer windows, quiet times and DIAG windows at half their length:
    // a silent phone is given up on twice as fast, and an answering one is
    // still read the moment it lands.
    PlatformSetTimeScale(2);
    modulePath_ = dir_.file("libOlv_HX519_DownloadLib.so");
    PlatformSetModulePathOverride(modulePath_.c_str());
    WriteFile(dir_.file("logpath.ini"), log_);
    setenv("ODM_FLASH_PORT_DIR", ports_.c_str(), 1);

    phone_.linkDirs = {ports_};
    phone_.portNumber = kJobPort;
    phone_.engine.dloadRestartMs = 200;
    phone_.engine.resetRestartMs = 200;
    phone_.replugMs = 200;
    phone_.partitionTable = PartitionTableOf("key2.hex");
  }

  void TearDown() override {
    sim_.reset();
    PlatformSetSleepHook(nullptr);
    PlatformSetTimeScale(1);
    PlatformSetModulePathOverride(nullptr);
    unsetenv("ODM_FLASH_PORT_DIR");
  }

  static phonesim::ImageSetSizes SmallSizes() {
    phonesim::ImageSetSizes sizes;
    sizes.loader = 3000;
    sizes.qcsbl = 6000;
    sizes.oemsbl = 9000;
    sizes.amss = 30000;
    sizes.language = 5000;
    sizes.flex = 6000;
    sizes.flexFs = 5000;
    return sizes;
  }

  std::string Image(const std::string& name) const { return images_ + "/" + name; }
  std::string FileText(const std::string& name) const { return ReadFile(Image(name)); }

  std::vector<uint8_t> PartitionTableOf(const std::string& image) const {
    return Bytes(ObjcopyDecode(SectionText(FileText(image), 1), dir_));
  }

  void StartPhone() {
    sim_ = std::make_unique<phonesim::PhoneSim>(phone_);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }

  // Runs one job to its end; the phone must have been started (or left out).
  void RunJob(int32_t mode, const std::string& image = "key2.hex",
              const std::string& lang = "language.hex", const std::string& flex = "flex.hex") {
    host_.options().nRefurbishMode = mode;
    ASSERT_EQ(host_.Start(kJobPort, images_, image.empty() ? "" : Image(image),
                          lang.empty() ? "" : Image(lang), flex.empty() ? "" : Image(flex)),
              1);
    ASSERT_TRUE(host_.WaitForEnd(std::chrono::seconds(180), log_)) << "job did not end";
  }

  std::vector<std::string> LogTexts() const { return ::LogTexts(log_); }

  bool LogHas(const std::string& text) const {
    for (const std::string& line : LogTexts()) {
      if (line == text) {
        return true;
      }
    }
    return false;
  }

  // The files of a job as the road of the expected state reads them.
  RoadFiles Files(int32_t mode = ODM_MODE_INCREASE_COUNT, const std::string& image = "key2.hex",
                  const std::string& lang = "language.hex", const std::string& flex = "flex.hex",
                  const std::string& loaderFile = "PELLAN_key2.vdh") const {
    RoadFiles files;
    files.dir = images_;
    files.loader = loaderFile;
    files.image = image;
    files.lang = lang;
    files.flex = flex;
    files.mode = mode;
    const phonesim::GeneratedFile* loader = set_.File(files.loader);
    files.goSegment = loader->startSegment;
    files.goOffset = loader->startOffset;
    return files;
  }

  // The phone's state before the job, as the test set it up.
  ExpectedPhone StartState() const {
    ExpectedPhone start;
    start.refurbishCount = phone_.refurbishCount;
    start.partitionTable = phone_.partitionTable;
    return start;
  }

  // The whole state of the phone against the expected one.
  void ExpectPhoneState(const ExpectedPhone& want) const {
    const std::vector<std::string> differences = PhoneDifferences(want, sim_->Snapshot());
    EXPECT_TRUE(differences.empty()) << "the phone's state differs:\n" << JoinLines(differences);
  }

  // Blocks the job sends for a section of an image file (code 0: a file
  // without markers).
  int Blocks(const std::string& file, int code) const {
    return static_cast<int>(RefBlocks(SectionText(FileText(file), code)).size());
  }

  // Number of the STREAM_WRITE that carries the first block of an image
  // written with STREAM_WRITE, in the order of a job.
  int FirstWriteOf(const std::string& image) const {
    const PhoneRoad road(Files(), dir_);
    const int at = road.FindBlock(image, 0);
    return at < 0 ? -1 : road.Steps()[static_cast<size_t>(at)].occurrence;
  }

  // Nothing of the job is left open: no image file, and the port can be
  // locked by someone else.
  void ExpectNothingOpen() const {
    DIR* fds = opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* entry = readdir(fds)) {
      char target[4096] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(link.c_str(), target, sizeof(target) - 1) > 0) {
        EXPECT_EQ(std::string(target).find(images_), std::string::npos) << target << " open";
      }
    }
    closedir(fds);
    std::string port = ports_ + "/com" + std::to_string(kJobPort);
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the job still holds the port";
      close(fd);
    }
  }

  TempDir dir_;
  std::string images_, ports_, log_, modulePath_;
  phonesim::ImageSet set_;
  phonesim::PhoneOptions phone_;
  std::unique_ptr<phonesim::PhoneSim> sim_;
  JobHost host_;
};

#endif  // ODM_TESTS_SUPPORT_FLASHJOBFIXTURE_H
