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

#include "image/CImageFile.h"
#include "image/hex_reader.h"
#include "image_gen.h"
#include "phone_sim.h"
#include "protocol/DownloadProtocol.h"
#include "support/JobHost.h"
#include "support/LogTexts.h"
#include "support/ObjcopyImage.h"
#include "support/TempDir.h"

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
    ASSERT_TRUE(host_.WaitForEnd(std::chrono::seconds(180))) << "job did not end";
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

  // Checks that the phone's memory holds what objcopy decodes from the files.
  void ExpectPhoneFlashed(const phonesim::PhoneState& state, const std::string& image,
                          const std::string& lang, const std::string& flex) const {
    std::string main = FileText(image);
    EXPECT_EQ(state.partitionTable, Bytes(ObjcopyDecode(SectionText(main, 1), dir_)));
    ExpectImage(state, 2, "", SectionText(main, 2));
    ExpectImage(state, 3, "", SectionText(main, 3));
    ExpectImage(state, 4, SectionText(main, 4), SectionText(main, 5));
    ExpectImage(state, 5, SectionText(main, 6), SectionText(main, 7));
    if (!lang.empty()) {
      ExpectImage(state, 10, "", SectionText(FileText(lang), 0));
    }
    if (!flex.empty()) {
      ExpectImage(state, 11, "", SectionText(FileText(flex), 0));
      ExpectImage(state, 13, "", SectionText(FileText(flex), 8));
    }
  }

  void ExpectImage(const phonesim::PhoneState& state, int mode, const std::string& headerText,
                   const std::string& dataText) const {
    auto it = state.images.find(mode);
    ASSERT_NE(it, state.images.end()) << "image mode " << mode << " never opened";
    if (!headerText.empty()) {
      EXPECT_EQ(it->second.header, Bytes(ObjcopyDecode(headerText, dir_))) << "mode " << mode;
    }
    ByteMap written;
    for (const auto& run : it->second.data.Runs()) {
      for (size_t i = 0; i < run.second.size(); ++i) {
        written[static_cast<uint32_t>(run.first + i)] = run.second[i];
      }
    }
    EXPECT_TRUE(written == ObjcopyDecode(dataText, dir_)) << "image mode " << mode << " differs";
  }

  // The RAM the loader was written to, against the loader file.
  void ExpectLoader(const phonesim::PhoneState& state, const std::string& loader) const {
    ByteMap ram;
    for (const auto& run : state.ram.Runs()) {
      for (size_t i = 0; i < run.second.size(); ++i) {
        // CMD_WRITE carries 24 address bits.
        ram[static_cast<uint32_t>(run.first + i) & 0xFFFFFFu] = run.second[i];
      }
    }
    ByteMap file;
    for (const auto& entry : ObjcopyDecode(FileText(loader), dir_)) {
      file[entry.first & 0xFFFFFFu] = entry.second;
    }
    EXPECT_TRUE(ram == file) << "RAM differs from " << loader;
  }

  // Blocks the job sends for a section of an image file (code 0: a file
  // without markers).
  int Blocks(const std::string& file, int code) const {
    CImageFile image;
    if (!image.Open(Image(file).c_str())) {
      return 0;
    }
    while (code != 0) {
      const int found = FindSectionMarker(image);
      if (found == code || found == 0) {
        break;
      }
    }
    DownloadProtocol protocol;
    int blocks = 0;
    WalkHexBlocks(
        image, protocol,
        [&](DownloadProtocol&, int, uint8_t) {
          ++blocks;
          return WALK_CONTINUE;
        },
        nullptr);
    return blocks;
  }

  // Number of the STREAM_WRITE that carries the first block of an image
  // written with STREAM_WRITE, in the order of a job.
  int FirstWriteOf(const std::string& image) const {
    const std::pair<const char*, int> order[] = {
        {"QCSBLHD", Blocks("key2.hex", 2)},      {"QCSBL", Blocks("key2.hex", 3)},
        {"OEMSBL", Blocks("key2.hex", 5)},       {"AMSS", Blocks("key2.hex", 7)},
        {"LANGUAGE", Blocks("language.hex", 0)}, {"FLEX", Blocks("flex.hex", 0)},
        {"FLEX_FS", Blocks("flex.hex", 8)}};
    int n = 1;
    for (const auto& [name, count] : order) {
      if (image == name) {
        return n;
      }
      n += count;
    }
    return -1;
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
