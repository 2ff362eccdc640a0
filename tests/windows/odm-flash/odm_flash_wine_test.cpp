// The Windows host tool and the DLL under Wine (the 32-bit build, or the
// x86_64 one where 32-bit programs cannot run), flashing the virtual phone
// through the prefix's dosdevices/comN link to its pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_check.h"
#include "image_gen/image_gen.h"
#include "output/json_lines.h"
#include "serve/phone_sim.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/wine_builds.h"

namespace {

namespace fs = std::filesystem;

// Maps a host path onto Wine's Z: drive with backslashes, for example "/tmp/d/job.log" becomes
// "Z:\tmp\d\job.log".
std::string WinePath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A prefix of this test's own, so that its COM links meet no other test's.
fs::path Prefix() { return WinePrefixDir("odmflash"); }

// Splits text at each end marker. Text after the last marker is dropped, so "a\r\nb" split at
// "\r\n" gives {"a"}.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t stop; (stop = text.find(end, start)) != std::string::npos;
       start = stop + end.size()) {
    lines.push_back(text.substr(start, stop - start));
  }
  return lines;
}

// The distinct stages of the tool's JSON status lines, in order.
std::vector<int> StagesSeen(const std::string& output) {
  std::vector<int> stages;
  for (const std::string& line : Lines(output, "\n")) {
    size_t at = line.find("\"stage\":");
    if (at == std::string::npos) continue;
    // The 8 characters skipped are "\"stage\":"; stoi stops at the comma that follows the number.
    int stage = std::stoi(line.substr(at + 8));
    // Consecutive repeats collapse, so stages 6,6,10,10,4 become 6,10,4; a stage that comes back
    // after another is listed again.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  return stages;
}

// Whether seen runs through the job's stages in their order, with every
// stage that lasts long enough to be polled (the fixed waits, the erase).
bool StagesInOrder(const std::vector<int>& seen) {
  // Each seen stage must lie at or after the position of the one before it in this order, and a
  // repeat keeps the same position. For example, {6, 8, 15, 10, 11, 4} passes, while {8, 6} fails
  // because 6 is never found after 8.
  const std::vector<int> order = {6, 8, 15, 0, 1, 2, 10, 11, 4};
  size_t at = 0;
  for (int stage : seen) {
    while (at < order.size() && order[at] != stage) ++at;
    if (at == order.size()) return false;
  }
  // Stages 0, 1 and 2 may be missing, but these six must appear.
  for (int stage : {6, 8, 15, 10, 11, 4}) {
    if (std::find(seen.begin(), seen.end(), stage) == seen.end()) return false;
  }
  return true;
}

class OdmFlashUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    if (WineBuildDir().empty()) {
      GTEST_SKIP() << "configured without a Windows build to run under Wine";
    }
    fs::path build = WineBuildDir();
    fs::path exe = build / "tools" / "odm-flash" / "odm-flash.exe";
    fs::path dll = build / "src" / "Olv_HX519_DownloadLib.dll";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    ASSERT_TRUE(fs::exists(dll)) << dll;
    fs::copy_file(exe, dir_.path() / "odm-flash.exe");
    fs::copy_file(dll, dir_.path() / "Olv_HX519_DownloadLib.dll");
    WriteFile(dir_.file("logpath.ini"), WinePath(log()) + "\r\n");
    // The prefix exists (with its dosdevices folder) once Wine has run in it.
    ASSERT_EQ(Wine("--version").status, 0);
  }

  fs::path log() const { return dir_.path() / "job.log"; }

  // The output goes to a file, not a pipe: Wine's services, when this run
  // starts them, keep its output open and a pipe would never end.
  RunResult Wine(const std::string& args) {
    std::string script = std::string(ODM_SOURCE_DIR) + "/scripts/wine-run.sh";
    std::string output = dir_.file("wine-output.txt");
    RunResult run = RunCommand("cd " + ShellQuote(dir_.path().string()) + " && WINEPREFIX=" +
                               ShellQuote(Prefix().string()) + " " + ShellQuote(script) +
                               " odm-flash.exe " + args + " >" + ShellQuote(output) + " 2>&1");
    run.output = ReadFile(output);
    return run;
  }

  // The simulator links its pseudo-terminal as comN in this test's prefix, so the tool finds it
  // under that port number. The refurbish count starts at 7, so the tests expect 8 after refurbish
  // and 7 after keep. A failed Start is only reported, and the phone is returned anyway.
  std::unique_ptr<phonesim::PhoneSim> StartPhone(int port, std::vector<uint8_t> table) {
    phonesim::PhoneOptions options;
    options.linkDirs = {(Prefix() / "dosdevices").string()};
    options.portNumber = port;
    options.partitionTable = std::move(table);
    options.refurbishCount = 7;
    auto phone = std::make_unique<phonesim::PhoneSim>(options);
    std::string error;
    EXPECT_TRUE(phone->Start(&error)) << error;
    return phone;
  }

  // The log: CR LF lines, the version resource's banner first.
  std::vector<std::string> LogTexts() {
    std::string content = ReadFile(log().string());
    std::vector<std::string> texts;
    for (const std::string& line : Lines(content, "\r\n")) {
      // The search starts at offset 22, past the 21-character date bracket, so the match closes
      // the id bracket. Lines without it are kept whole.
      size_t at = line.find("] ", 22);
      texts.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    EXPECT_FALSE(content.empty());
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
    // Only the first line ending is checked here: its LF must directly follow a CR.
    EXPECT_EQ(content.find('\n'), content.find("\r\n") + 1) << "lines end in CR LF";
    EXPECT_EQ(texts.empty() ? "" : texts.front(),
              "// InternalName: HX519_DLib ; FileVersion: 2009, 16, 3, 2");
    EXPECT_EQ(texts.empty() ? "" : texts.back(), "ODM_Flash return...");
    return texts;
  }

  TempDir dir_;
};

// Port 77 has no phone behind it, so the tool exits with status 2 and reports the port as missing.
TEST_F(OdmFlashUnderWine, VersionHelpAndAMissingPortAnswerWithoutAPhone) {
  RunResult version = Wine("--version");
  EXPECT_EQ(version.status, 0);
  // Read from the DLL's version resource beside the program.
  EXPECT_NE(version.output.find("(InternalName HX519_DLib, FileVersion 2009, 16, 3, 2)"),
            std::string::npos)
      << version.output;
  RunResult help = Wine("flash --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Example:"), std::string::npos) << help.output;
  RunResult missing = Wine("flash --port 77 --mode refurbish --json");
  EXPECT_EQ(missing.status, 2) << missing.output;
  EXPECT_NE(missing.output.find("\"port_problem\":\"missing\""), std::string::npos)
      << missing.output;
}

TEST_F(OdmFlashUnderWine, RefurbishOnlyIncreasesTheCount) {
  // An empty partition table is used because refurbish writes no images.
  auto phone = StartPhone(31, {});
  RunResult run = Wine("flash --port 31 --mode refurbish --json");
  EXPECT_EQ(run.status, 0) << run.output;
  // After repeats collapse, a refurbish must pass through stages 6, 10 and 4 and no others.
  EXPECT_EQ(StagesSeen(run.output), (std::vector<int>{6, 10, 4})) << run.output;
  EXPECT_NE(run.output.find("\"success\":true,\"message\":\"Refurbish was completed "
                            "successfully !!!\",\"log\":" +
                            odmtool::Json(WinePath(log())).dump()),
            std::string::npos)
      << run.output;
  phone->Stop();
  phonesim::PhoneState state = phone->Snapshot();
  // The count starts at 7 in StartPhone, so a single refurbish gives 8, and images stays empty
  // because nothing was flashed.
  EXPECT_EQ(state.refurbishCount, 8u);
  EXPECT_TRUE(state.images.empty());
  std::vector<std::string> texts = LogTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Increase refurbish count"), texts.end());
}

TEST_F(OdmFlashUnderWine, FullJobInModeKeepFlashesEveryImage) {
  phonesim::ImageSetSizes sizes;
  sizes.loader = 3000;
  sizes.partitionTable = 128;
  sizes.qcsbl = 3000;
  sizes.oemsbl = 4000;
  sizes.amss = 12000;
  sizes.language = 3000;
  sizes.flex = 3000;
  sizes.flexFs = 2000;
  phonesim::ImageSet set = phonesim::MakeImageSet(8, sizes);
  std::string error;
  ASSERT_TRUE(phonesim::WriteImageSet(set, dir_.file("images"), &error)) << error;
  // The phone holds another partition table: the job erases before writing.
  std::vector<uint8_t> table = set.File("key2.hex")->Section(1)->memory.Flatten();
  // Inverting every byte makes the phone's table differ from the image's table at each position,
  // which forces the erase.
  for (uint8_t& b : table) b = static_cast<uint8_t>(~b);
  auto phone = StartPhone(32, table);

  fs::path images = dir_.path() / "images";
  // Every path is passed as a quoted Wine path into the copied image folder.
  RunResult run =
      Wine("flash --port 32 --mode keep --json --loader-dir " + ShellQuote(WinePath(images)) +
           " --image " + ShellQuote(WinePath(images / "key2.hex")) + " --lang " +
           ShellQuote(WinePath(images / "language.hex")) + " --flex " +
           ShellQuote(WinePath(images / "flex.hex")));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(StagesInOrder(StagesSeen(run.output))) << run.output;
  EXPECT_NE(run.output.find("\"success\":true,\"message\":\"SW update was completed "
                            "successfully !!!\""),
            std::string::npos)
      << run.output;

  phone->Stop();
  phonesim::PhoneState state = phone->Snapshot();
  // Mode keep leaves the starting count of 7 untouched.
  EXPECT_EQ(state.refurbishCount, 7u);
  EXPECT_EQ(state.erasedBlocks.size(), 4096u - 189u);
  odmtool::DemoFiles files{(images / "PELLAN_key2.vdh").string(), (images / "key2.hex").string(),
                           (images / "language.hex").string(), (images / "flex.hex").string()};
  // The phone's contents are compared image by image against the files written; all 11 checks must
  // match.
  std::vector<odmtool::ImageCheck> checks = odmtool::CheckPhoneAgainstImages(state, files);
  EXPECT_EQ(checks.size(), 11u);
  for (const odmtool::ImageCheck& c : checks) EXPECT_TRUE(c.match) << c.name << ": " << c.detail;

  std::vector<std::string> texts = LogTexts();
  auto has = [&](const char* text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // The log must record the partition mismatch, the kept count and the success message, and never
  // an increase of the count.
  EXPECT_TRUE(has("Partition different"));
  EXPECT_TRUE(has("Keep refurbish count"));
  EXPECT_FALSE(has("Increase refurbish count"));
  EXPECT_TRUE(has("SW update was completed successfully !!!"));
}

}  // namespace
