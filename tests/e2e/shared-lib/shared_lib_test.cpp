// The library users get: the shipped .so (no test hook reachable in it),
// loaded by a separate host program, flashing phone-sim over a pty. The job's
// fixed waits are scaled twentyfold by faketime from outside the library.
#include <filesystem>
#include <string>

#include "support/flash_job_fixture.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;

class SharedLibrary : public FlashJobTest {
 public:
  std::string LibraryCopy() {
    // logpath.ini lies beside the library: the fixture wrote it into dir_.
    fs::path library = dir_.path() / "libOlv_HX519_DownloadLib.so";
    fs::copy_file(ODM_SHARED_LIB, library, fs::copy_options::overwrite_existing);
    return library.string();
  }

  RunResult RunLifecycleHost(const std::string& args) {
    return RunCommand("ODM_FLASH_PORT_DIR=" + ShellQuote(ports_) + " faketime -f '+0 x20' " +
                      ShellQuote(ODM_E2E_LIFECYCLE_HOST) + " " + ShellQuote(LibraryCopy()) + " " +
                      args + " 2>&1");
  }

  RunResult RunHost(int32_t mode, const std::string& image, const std::string& lang,
                    const std::string& flex) {
    // logpath.ini lies beside the library: the fixture wrote it into dir_.
    fs::path library = dir_.path() / "libOlv_HX519_DownloadLib.so";
    fs::copy_file(ODM_SHARED_LIB, library, fs::copy_options::overwrite_existing);
    std::string command =
        "ODM_FLASH_PORT_DIR=" + ShellQuote(ports_) + " faketime -f '+0 x20' " +
        ShellQuote(ODM_E2E_HOST) + " " + ShellQuote(library.string()) + " " +
        std::to_string(kJobPort) + " " + std::to_string(mode) + " " + ShellQuote(images_) + " " +
        ShellQuote(Image(image)) + " " + ShellQuote(lang.empty() ? "" : Image(lang)) + " " +
        ShellQuote(flex.empty() ? "" : Image(flex)) + " " + ShellQuote(log_) + " 2>&1";
    return RunCommand(command);
  }
};

TEST_F(SharedLibrary, FullJobFlashesThePhoneAndIncreasesItsCount) {
  phone_.refurbishCount = 9;
  phone_.partitionTable = std::vector<uint8_t>(32, 0x11);  // the erase road
  StartPhone();
  RunResult run = RunHost(ODM_MODE_INCREASE_COUNT, "key2.hex", "language.hex", "flex.hex");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("returned=1"), std::string::npos);
  EXPECT_NE(run.output.find("status stage=15"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("end result=0 stage=4 progress=100 message=SW update was completed "
                            "successfully !!!"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(sim_->Snapshot().refurbishCount, 10u);
  RoadFiles files = Files(ODM_MODE_INCREASE_COUNT);
  files.erase = true;
  ExpectPhoneState(PhoneRoad(files, dir_).Follow(StartState()));
  std::vector<std::string> log = LogTexts();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
  EXPECT_EQ(log.back(), "ODM_Flash return...");
}

TEST_F(SharedLibrary, FailureReachesTheHostWithItsMessage) {
  phone_.faults.push_back([] {
    phonesim::FaultRule rule;
    std::string error;
    phonesim::FaultRule::Parse("CMD_BATCHECK=reject:6", &rule, &error);
    return rule;
  }());
  StartPhone();
  RunResult run = RunHost(ODM_MODE_KEEP_COUNT, "key2.hex", "", "");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=8 progress=100 message=[32_an error occurred "
                            "during the CMD_BATCHECK processing of the request]"),
            std::string::npos)
      << run.output;
  // Nothing reached the phone's memory: the job stopped in the boot downloader.
  const PhoneRoad road(Files(ODM_MODE_KEEP_COUNT, "key2.hex", "", ""), dir_);
  ExpectPhoneState(road.Follow(StartState(), road.Find("CMD_BATCHECK@1"), 0, false));
}

// A host that polls the moment ODM_Flash has returned sees the new job
// running, not the end of the job before it on the same status record.
TEST_F(SharedLibrary, NewJobReadsRunningTheMomentItIsStarted) {
  RunResult run = RunLifecycleHost("poll-at-once 9");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("end result=2 stage=6 progress=100 message=[COM9 port is not valid]"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("returned=1\nat-return stage=6 progress=0 result=0\n"),
            std::string::npos)
      << run.output;
}

// A host that unloads the library while a job runs goes on: the job runs to
// its end on the library that stays mapped, and releases the port.
TEST_F(SharedLibrary, UnloadMidJobLeavesTheJobRunningToItsEnd) {
  phone_.refurbishCount = 4;
  StartPhone();
  RunResult run = RunLifecycleHost(
      "unload " + std::to_string(kJobPort) + " " + std::to_string(ODM_MODE_INCREASE_COUNT) + " " +
      ShellQuote(images_) + " " + ShellQuote(Image("key2.hex")) + " " +
      ShellQuote(Image("language.hex")) + " " + ShellQuote(Image("flex.hex")));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("unloaded=1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("end result=0 stage=4 progress=100 message=SW update was completed "
                            "successfully !!!"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("port free"), std::string::npos) << run.output;
  EXPECT_EQ(sim_->Snapshot().refurbishCount, 5u);
  ExpectPhoneState(PhoneRoad(Files(ODM_MODE_INCREASE_COUNT), dir_).Follow(StartState()));
}

}  // namespace
