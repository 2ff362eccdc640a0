// JSON Lines output: Base64 against published vectors, and texts that are
// not UTF-8 kept byte for byte.
#include "output/json_lines.h"

#include <gtest/gtest.h>

namespace odmtool {
namespace {

TEST(JsonLinesTest, Base64MatchesThePublishedVectors) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  // The empty input must give an empty output, with no padding characters.
  for (const auto& v : vectors) EXPECT_EQ(Base64(v.first), v.second) << v.first;
}

TEST(JsonLinesTest, TellsUtf8FromOtherBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1", true},
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"latin-1 caf\xE9.hex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.first), c.second) << c.first;
  // The stray 0xFF becomes the three-byte replacement sequence, while the valid two-byte sequence
  // after b passes through unchanged.
  EXPECT_EQ(LossyUtf8("a\xFF"
                      "b\xC3\xA9"),
            "a\xEF\xBF\xBD"
            "b\xC3\xA9");
}

TEST(JsonLinesTest, ATextThatIsNotUtf8KeepsItsBytesInBase64) {
  const std::string path = "/images/caf\xE9\xFF.hex";
  Json j;
  // For a non-UTF-8 text, PutText stores a lossy form under the key and the exact bytes under
  // key_base64; here the two invalid bytes become two replacement sequences.
  PutText(j, "path", path);
  PutText(j, "message", "ok");
  // The line must end in a newline and be valid UTF-8 as a whole, so the raw invalid bytes never
  // reach the output.
  std::string line = JsonLine(j);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_TRUE(IsValidUtf8(line));
  Json back = Json::parse(line);  // throws on a broken line
  EXPECT_EQ(back["path"], "/images/caf\xEF\xBF\xBD\xEF\xBF\xBD.hex");
  EXPECT_EQ(back["path_base64"], Base64(path));
  // A text that is already valid UTF-8 gets no _base64 companion field.
  EXPECT_FALSE(back.contains("message_base64"));
}

}  // namespace
}  // namespace odmtool
