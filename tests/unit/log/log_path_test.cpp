// logpath.ini: its first line is the log's path, whatever byte-order mark
// or encoding an editor left in it; a missing or unusable ini changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "log/log_path.h"
#include "support/temp_dir.h"

namespace {

struct IniCase {
  const char* name;
  std::string content;
  int expectedResult;
  std::string expectedPath;
};

class LogPathIni : public testing::TestWithParam<IniCase> {};

TEST_P(LogPathIni, ReadsTheFirstLine) {
  const IniCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.file("logpath.ini"), c.content);
  std::string moduleDir = dir.path().string() + "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "previous.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), c.expectedResult);
  EXPECT_EQ(std::string(g_szLogPath), c.expectedPath);
}

const std::string k259(259, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathIni,
    testing::Values(
        IniCase{"bare_path", "/var/log/odm.log", 1, "/var/log/odm.log"},
        IniCase{"trailing_lf", "/var/log/odm.log\n", 1, "/var/log/odm.log"},
        IniCase{"trailing_crlf", "C:\\logs\\odm.log\r\n", 1, "C:\\logs\\odm.log"},
        IniCase{"second_line_ignored", "/a.log\n/b.log\n", 1, "/a.log"},
        IniCase{"empty_file", "", 0, "previous.log"}, IniCase{"exactly_259", k259, 1, k259},
        IniCase{"exactly_259_then_crlf", k259 + "\r\n", 1, k259},
        // A cut path would name some other file: refused, nothing logged.
        IniCase{"over_259", k259 + "x", 1, ""}, IniCase{"empty_line", "\n/b.log\n", 1, ""},
        // Carriage returns across the buffer's end do not end the line.
        IniCase{"crs_then_more", std::string(256, 'p') + "\r\r\r\rx", 1, ""},
        IniCase{"crs_then_lf", std::string(256, 'p') + "\r\r\r\r\n", 1, std::string(256, 'p')},
        IniCase{"crs_past_the_head", std::string(256, 'p') + std::string(3000, '\r') + "x", 1, ""}),
    [](const testing::TestParamInfo<IniCase>& info) { return info.param.name; });

// What Notepad saves: "UTF-8 with BOM", "Unicode" (UTF-16 LE) and "Unicode
// big endian", each with a byte-order mark that is no part of the path.
const std::string kUtf8Bom = "\xEF\xBB\xBF";

std::string Utf16(const std::u16string& text, bool bBigEndian) {
  std::string bytes = bBigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char lo = static_cast<char>(unit & 0xFF);
    char hi = static_cast<char>(unit >> 8);
    bytes += bBigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

// "C:\로그\odm.log" in UTF-8, the 8-bit form of paths on Linux.
const std::string kKoreanUtf8 = "C:\\\xEB\xA1\x9C\xEA\xB7\xB8\\odm.log";
const std::u16string kKorean16 = u"C:\\\uB85C\uADF8\\odm.log";

INSTANTIATE_TEST_SUITE_P(
    Notepad, LogPathIni,
    testing::Values(
        IniCase{"utf8_bom", kUtf8Bom + "C:\\logs\\odm.log", 1, "C:\\logs\\odm.log"},
        IniCase{"utf8_bom_crlf", kUtf8Bom + "C:\\logs\\odm.log\r\nmore", 1, "C:\\logs\\odm.log"},
        IniCase{"utf8_bom_korean", kUtf8Bom + kKoreanUtf8 + "\r\n", 1, kKoreanUtf8},
        IniCase{"utf8_no_mark_korean", kKoreanUtf8 + "\r\n", 1, kKoreanUtf8},
        IniCase{"utf8_bom_not_utf8", kUtf8Bom + "C:\\\xC0\xAF.log", 1, ""},
        IniCase{"utf8_bom_only", kUtf8Bom, 0, "previous.log"},
        IniCase{"utf16le", Utf16(u"C:\\logs\\odm.log\r\nnext", false), 1, "C:\\logs\\odm.log"},
        IniCase{"utf16be", Utf16(u"C:\\logs\\odm.log\r\n", true), 1, "C:\\logs\\odm.log"},
        IniCase{"utf16le_korean", Utf16(kKorean16 + u"\r\n", false), 1, kKoreanUtf8},
        IniCase{"utf16_lone_surrogate", Utf16(u"C:\\\xD800.log", false), 1, ""},
        IniCase{"utf16le_259", Utf16(std::u16string(259, u'p'), false), 1, k259},
        IniCase{"utf16le_over_259", Utf16(std::u16string(260, u'p'), false), 1, ""},
        // 130 Korean characters are 390 bytes of UTF-8: more than a path holds.
        IniCase{"utf16le_korean_too_long", Utf16(std::u16string(130, u'\uB85C'), false), 1, ""},
        IniCase{"utf16le_bom_only", "\xFF\xFE", 0, "previous.log"}),
    [](const testing::TestParamInfo<IniCase>& info) { return info.param.name; });

// The decoding of the first line, before the path is put into the form the
// platform's file calls take: Notepad's "UTF-8" (no mark) is decoded; text
// that is not UTF-8, or plain ASCII, stays bytes of the ANSI code page.
struct DecodeCase {
  const char* name;
  std::string head;
  std::u16string units;  // code units: UTF-16, or one byte each when ANSI
  bool ansi;
  bool valid;
};

class IniDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(IniDecoding, DecodesTheFirstLine) {
  const DecodeCase& c = GetParam();
  SIniLine line;
  ASSERT_TRUE(DecodeIniFirstLine(reinterpret_cast<const unsigned char*>(c.head.data()),
                                 c.head.size(), true, &line));
  EXPECT_FALSE(line.bTooLong);
  EXPECT_EQ(line.bAnsi, c.ansi);
  EXPECT_EQ(line.bValid, c.valid);
  if (c.valid) {
    EXPECT_EQ(std::u16string(line.aUnits, line.aUnits + line.nUnits), c.units);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniDecoding,
    testing::Values(
        DecodeCase{"ascii", "C:\\logs\\odm.log\r\n", u"C:\\logs\\odm.log", true, true},
        DecodeCase{"utf8_no_mark",
                   "C:\\Pr\xC3\xBC"
                   "fung\\odm.log\r\n",
                   u"C:\\Pr\u00FCfung\\odm.log", false, true},
        DecodeCase{"utf8_no_mark_korean", kKoreanUtf8, kKorean16, false, true},
        DecodeCase{"utf8_no_mark_cyrillic", "D:\\\xD0\xBB\xD0\xBE\xD0\xB3.log",
                   u"D:\\\u043B\u043E\u0433.log", false, true},
        // Latin-1 "ü" alone is no UTF-8: the ANSI code page as before.
        DecodeCase{"ansi_latin1",
                   "C:\\Pr\xFC"
                   "fung.log",
                   u"C:\\Pr\u00FC"
                   u"fung.log",
                   true, true},
        DecodeCase{"utf8_then_invalid", "\xC3\xBC\xFC.log", u"\u00C3\u00BC\u00FC.log", true, true},
        // An over-long form is no UTF-8 either.
        DecodeCase{"overlong", "C:\\\xC0\xAF.log", u"C:\\\u00C0\u00AF.log", true, true},
        // Only the first line decides.
        DecodeCase{"second_line_not_read", "C:\\a.log\n\xC3\xBC", u"C:\\a.log", true, true},
        DecodeCase{"utf8_bom_not_utf8", kUtf8Bom + "C:\\\xFC.log", u"", false, false}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(LogPath, MissingIniLeavesThePathAsItWas) {
  TempDir dir;
  std::string moduleDir = dir.path().string() + "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "kept.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), 0);
  EXPECT_STREQ(g_szLogPath, "kept.log");
}

TEST(LogPath, ModuleDirTooLongForTheIniPathIsRefused) {
  std::string moduleDir(255, 'd');
  moduleDir += "/";
  snprintf(g_szLogPath, sizeof(g_szLogPath), "%s", "kept.log");
  EXPECT_EQ(LoadLogPath(moduleDir.c_str()), 1);
  EXPECT_STREQ(g_szLogPath, "");
}

}  // namespace
