// The image set check before a flash: which files a job needs, their key
// markers and sections, and damage named by file and line.
#include "image_set/image_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "hex_records.h"
#include "support/temp_dir.h"

namespace odmtool {
namespace {

// One section: a ';' line with the code as two hex digits, then the data records and the section's
// own end record; code 8 gives ;08.
std::string Section(int code, size_t bytes) {
  char marker[8];
  std::snprintf(marker, sizeof(marker), ";%02X\n", code);
  return marker + DataRun(0, bytes) + EndRecord();
}

// The key character comes straight before the word, then sections 1 up to the given count, 64
// bytes each; the default of 7 is the count ACompleteSetIsClean expects.
std::string MainImage(char key, int sections = 7) {
  std::string text = std::string(1, key) + "HX519_TEST\n";
  for (int code = 1; code <= sections; ++code) text += Section(code, 64);
  return text;
}

// Searches each finding's text for a substring, so tests can check a file name or phrase without
// the full message.
bool Mentions(const std::vector<Finding>& list, const std::string& part) {
  for (const Finding& item : list) {
    if (item.Text().find(part) != std::string::npos) return true;
  }
  return false;
}

class ImageSetTest : public testing::Test {
 protected:
  // Each test starts from a '*' main image and both loaders in a fresh temporary directory, then
  // removes or rewrites files to make one fault at a time.
  void SetUp() override {
    WriteFile(dir_.file("main.hex"), MainImage('*'));
    WriteFile(dir_.file("PELLAN.vdh"), DataRun(0, 256) + EndRecord());
    WriteFile(dir_.file("PELLAN_key2.vdh"), DataRun(0, 256) + EndRecord());
  }
  // Main image, loader directory, then empty LANGUAGE and FLEX paths, meaning neither is given.
  ImageSetPaths Paths() const { return {dir_.file("main.hex"), dir_.path().string(), "", ""}; }
  TempDir dir_;
};

TEST_F(ImageSetTest, ACompleteSetIsClean) {
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_TRUE(r.Clean()) << (r.refusals.empty() ? "" : r.refusals[0].Text());
  EXPECT_EQ(r.main.hex.sections.size(), 7u);
  ASSERT_FALSE(r.loaders.empty());
  EXPECT_NE(r.loaders[0].path.find("PELLAN_key2.vdh"), std::string::npos);
  // wireBytes must exceed the seven 64-byte sections plus the 256-byte loader, so it counts more
  // than the raw data.
  EXPECT_GT(r.wireBytes, 7u * 64 + 256);
  // The expected transfer time is wireBytes divided by 11520.
  EXPECT_DOUBLE_EQ(r.transferSeconds, r.wireBytes / 11520.0);
}

TEST_F(ImageSetTest, AMissingSectionIsRefusedByName) {
  // Six sections leave out ;07, which the refusal names as the AMSS section.
  WriteFile(dir_.file("main.hex"), MainImage('*', 6));
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_TRUE(r.Refused());
  EXPECT_TRUE(Mentions(r.refusals, "AMSS section is missing"));
}

TEST_F(ImageSetTest, AnImageWithoutKeyMarkerIsRefused) {
  // Dropping the first character removes the '*', leaving the word alone on the first line.
  WriteFile(dir_.file("main.hex"), MainImage('*').substr(1));
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).refusals, "key marker"));
}

TEST_F(ImageSetTest, TheLoaderOfTheImagesKeyIsRequired) {
  // A '*' image needs PELLAN_key2.vdh, so its absence must be a refusal naming that file.
  std::remove(dir_.file("PELLAN_key2.vdh").c_str());
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_TRUE(Mentions(r.refusals, "PELLAN_key2.vdh"));

  WriteFile(dir_.file("main.hex"), MainImage('#'));
  EXPECT_FALSE(CheckImageSet(Paths()).Refused());  // a KEY1 image needs PELLAN.vdh only
  std::remove(dir_.file("PELLAN.vdh").c_str());
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).refusals, "PELLAN.vdh"));
}

TEST_F(ImageSetTest, TheKey1LoaderIsOnlyAWarningForAKey2Image) {
  // The KEY1 loader missing next to a '*' image only yields a warning, not a refusal.
  std::remove(dir_.file("PELLAN.vdh").c_str());
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_FALSE(r.Refused());
  EXPECT_TRUE(Mentions(r.warnings, "PELLAN.vdh"));
}

TEST_F(ImageSetTest, TheK1SiblingIsFoundAndItsKeyChecked) {
  // The sibling's name is the main image's name with _K1 before the extension, the rule
  // SiblingPath checks at the end of this file.
  WriteFile(dir_.file("main_K1.hex"), MainImage('#'));
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_TRUE(r.siblingPresent);
  EXPECT_EQ(r.siblingMarker, '#');
  EXPECT_FALSE(Mentions(r.warnings, "_K1"));

  WriteFile(dir_.file("main_K1.hex"), MainImage('*'));
  // A sibling that carries the '*' marker is warned about as not a KEY1 image.
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).warnings, "not a KEY1 image"));
}

TEST_F(ImageSetTest, TheK1SiblingIsCheckedLikeTheMainImage) {
  // KEY1 hardware flashes the sibling: its damage counts as the set's.
  std::string text = MainImage('#');
  // Finds the first data record after ;05 and changes its first data digit at offset 9 from '1' to
  // '2', breaking that record's checksum.
  size_t record = text.find(":10", text.find(";05"));
  text[record + 9] = text[record + 9] == '1' ? '2' : '1';
  WriteFile(dir_.file("main_K1.hex"), text);
  ImageSetReport r = CheckImageSet(Paths());
  // Damage in the sibling is reported under the sibling's own path, together with the section
  // name.
  EXPECT_TRUE(Mentions(r.damage, dir_.file("main_K1.hex") + ":"));
  EXPECT_TRUE(Mentions(r.damage, "section ;05 OEMSBL"));
}

TEST_F(ImageSetTest, AFileOfTheWrongKindIsRefusedAndNamed) {
  // Unmarked data followed by section ;08 makes a FLEX file, used both as a wrong main image and
  // as a wrong LANGUAGE image.
  std::string flex = DataRun(0, 64) + EndRecord() + Section(8, 32);
  WriteFile(dir_.file("flex.hex"), flex);
  WriteFile(dir_.file("lang.hex"), DataRun(0, 64) + EndRecord());
  struct Case {
    ImageSetPaths paths;
    const char* says;
  } cases[] = {
      {{dir_.file("flex.hex"), dir_.path().string(), "", ""}, "a FLEX file"},
      {{dir_.file("lang.hex"), dir_.path().string(), "", ""}, "not a main image"},
      {{dir_.file("main.hex"), dir_.path().string(), dir_.file("main.hex"), ""},
       "same file is given as main image and as LANGUAGE"},
      {{dir_.file("main.hex"), dir_.path().string(), dir_.file("flex.hex"), ""},
       "a FLEX file (it carries a FLEX_FS section ;08), not a LANGUAGE image"},
      {{dir_.file("main.hex"), dir_.path().string(), "", dir_.file("main_copy.hex")},
       "a main image (key marker or section ;01), not a FLEX image"},
  };
  // The copy only has to exist when the cases run; its '#' marker makes it a main image given as
  // FLEX.
  WriteFile(dir_.file("main_copy.hex"), MainImage('#'));
  for (const Case& c : cases) {
    ImageSetReport r = CheckImageSet(c.paths);
    EXPECT_TRUE(Mentions(r.refusals, c.says)) << c.says;
  }
  // A main image under the loader's name is refused as not a loader.
  WriteFile(dir_.file("PELLAN_key2.vdh"), MainImage('*'));
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).refusals, "not a loader"));
}

TEST_F(ImageSetTest, BadRecordsAreDamageNamedByFileAndLine) {
  std::string text = MainImage('*');
  size_t record = text.find(":10");
  text[record + 9] = text[record + 9] == '1' ? '2' : '1';
  WriteFile(dir_.file("main.hex"), text);
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_FALSE(r.Refused());
  EXPECT_FALSE(r.Clean());
  EXPECT_TRUE(Mentions(r.damage, dir_.file("main.hex") + ":3: record checksum wrong"));

  // A record whose ':' was lost is text the job skips, with its data.
  text = MainImage('*');
  // Turning the ':' of a ;07 record into 'X' makes that line plain text, reported with the file's
  // role and the section it falls in.
  text[text.find(":10", text.find(";07"))] = 'X';
  WriteFile(dir_.file("main.hex"), text);
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).damage,
                       "text outside a record (main image, "
                       "section ;07 AMSS)"));
}

TEST_F(ImageSetTest, LanguageAndFlexFilesAreCheckedWhenGiven) {
  ImageSetPaths paths = Paths();
  // A LANGUAGE path that does not exist is enough to refuse the set.
  paths.lang = dir_.file("missing_lang.hex");
  EXPECT_TRUE(Mentions(CheckImageSet(paths).refusals, "LANGUAGE image"));

  paths.lang = "";
  paths.flex = dir_.file("flex.hex");
  // A FLEX file of unmarked data followed by ;08 is clean and reads as two sections.
  WriteFile(paths.flex, DataRun(0, 64) + EndRecord() + Section(8, 32));
  ImageSetReport r = CheckImageSet(paths);
  EXPECT_TRUE(r.Clean());
  ASSERT_EQ(r.flex.hex.sections.size(), 2u);
  EXPECT_EQ(r.flex.hex.sections[1].code, 8);

  // Code 9 instead of 8 yields a warning that mentions the section is not sent.
  WriteFile(paths.flex, DataRun(0, 64) + EndRecord() + Section(9, 32));
  EXPECT_TRUE(Mentions(CheckImageSet(paths).warnings, "not sent"));
}

// Only regular files are read, up to a limit that the refusal states; any
// other kind is named, and none of them hangs the check or exhausts memory.
TEST_F(ImageSetTest, OnlyRegularFilesWithinTheLimitAreRead) {
  // Builds a FIFO, a directory, an empty file, and a file one byte over kMaxImageFileBytes, so the
  // size check is reached without writing the data.
  ASSERT_EQ(mkfifo(dir_.file("fifo.hex").c_str(), 0600), 0);
  std::filesystem::create_directories(dir_.file("folder.hex"));
  WriteFile(dir_.file("empty.hex"), "");
  WriteFile(dir_.file("huge.hex"), "*HX519\n");
  std::filesystem::resize_file(dir_.file("huge.hex"), kMaxImageFileBytes + 1);  // sparse
  // Not a file at all: even --force must not send it, and no fingerprint
  // vouches for it.
  struct Case {
    std::string path;
    std::string says;
    // notAFile marks kinds that are not regular files; these also leave SetFingerprint empty,
    // while empty, oversized and missing paths still get a fingerprint.
    bool notAFile;
  } cases[] = {
      {dir_.file("fifo.hex"), "the main image is a FIFO (named pipe), not a regular file", true},
      {"/dev/zero", "the main image is a character device, not a regular file", true},
      {dir_.file("folder.hex"), "the main image is a directory, not a file", true},
      {dir_.file("empty.hex"), "the main image is empty (0 bytes)", false},
      {dir_.file("huge.hex"),
       "the main image is 268435457 bytes, over the 256 MiB that the check reads", false},
      {dir_.file("none.hex"), "the main image cannot be opened", false},
  };
  for (const Case& c : cases) {
    const ImageSetPaths paths = {c.path, dir_.path().string(), "", ""};
    ImageSetReport r = CheckImageSet(paths);
    EXPECT_TRUE(Mentions(r.refusals, c.says)) << c.path;
    // In every case the main image is marked unreadable.
    EXPECT_FALSE(r.main.readable);
    EXPECT_EQ(r.notAFile, c.notAFile) << c.path;
    EXPECT_EQ(SetFingerprint(paths).empty(), c.notAFile) << c.path;
  }
  ImageSetPaths lang = Paths();
  lang.lang = dir_.file("fifo.hex");
  // The same kind check applies to a LANGUAGE path.
  EXPECT_TRUE(Mentions(CheckImageSet(lang).refusals, "the LANGUAGE image is a FIFO"));
  std::filesystem::remove(dir_.file("PELLAN_key2.vdh"));
  // A directory under the loader's name is refused with the loader's role in the message.
  std::filesystem::create_directories(dir_.file("PELLAN_key2.vdh"));
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).refusals, "the loader is a directory, not a file"));
}

// What the library reads is read alike: lines that end in CR alone, a ';'
// inside the key marker's word, white space before a record's fields. A ';'
// behind the word on its line is still one the job takes for a section.
TEST_F(ImageSetTest, ReadsWhatTheLibraryReads) {
  std::string text = MainImage('*');
  // Replaces the 10 characters HX519_TEST after the marker with a word containing ';', which must
  // stay part of the word.
  text.replace(1, 10, "HX;519;KEY2");
  // Every LF becomes a bare CR, so no line ends in CRLF.
  for (char& c : text) c = c == '\n' ? '\r' : c;
  const size_t record = text.find(":10", text.find(";03"));
  // Puts blanks after the colon and after the count field of a ;03 data record.
  text.replace(record, 3, ": 10 ");
  WriteFile(dir_.file("main.hex"), text);
  ImageSetReport r = CheckImageSet(Paths());
  EXPECT_TRUE(r.Clean()) << (r.Problems().empty() ? "" : r.Problems()[0].Text());
  EXPECT_EQ(r.main.hex.markerWord, "HX;519;KEY2");
  EXPECT_EQ(r.main.hex.sections.size(), 7u);

  // Line numbers count CR alone as a line end.
  text[text.find(":10", text.find(";07")) + 9] ^= 1;
  WriteFile(dir_.file("main.hex"), text);
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).damage,
                       dir_.file("main.hex") + ":39: record checksum wrong"));

  // substr(12) drops the 12-character "*HX519_TEST\n" line, so the new first line has a ';' after
  // the word.
  WriteFile(dir_.file("main.hex"), "*HX519 note;\n" + MainImage('*').substr(12));
  EXPECT_TRUE(Mentions(CheckImageSet(Paths()).damage, "the key marker line holds ';'"));
}

TEST(SiblingPathTest, FollowsTheLibrarysRule) {
  // _K1 is inserted before the last '.'.
  EXPECT_EQ(SiblingPath("D:\\sw\\phone.hex"), "D:\\sw\\phone_K1.hex");
  EXPECT_EQ(SiblingPath("/a.b/image"), "/a_K1.b/image");  // the last '.' of the whole path
  // A path with no '.', or with nothing before it, gives no sibling.
  EXPECT_EQ(SiblingPath("image"), "");
  EXPECT_EQ(SiblingPath(".hex"), "");
  // A 506-character stem plus .hex (510 characters) gives an empty result, while a 504-character
  // stem (508 characters) still gets a sibling.
  EXPECT_EQ(SiblingPath(std::string(506, 'x') + ".hex"), "");
  EXPECT_NE(SiblingPath(std::string(504, 'x') + ".hex"), "");
}

}  // namespace
}  // namespace odmtool
