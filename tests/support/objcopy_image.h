// An independent decoding of image files: a section's Intel HEX records
// handed to objcopy, read back as bytes by address.
#ifndef ODM_TESTS_SUPPORT_OBJCOPYIMAGE_H
#define ODM_TESTS_SUPPORT_OBJCOPYIMAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

using ByteMap = std::map<uint32_t, uint8_t>;

// The text of one section: behind the ";NN" marker with the code given, up to
// the next ';' (code 0: from the start of the file to the first ';').
inline std::string SectionText(const std::string& file, int code) {
  size_t start = 0;
  if (code != 0) {
    char marker[8];
    snprintf(marker, sizeof(marker), ";%02X", code);
    start = file.find(marker);
    if (start == std::string::npos) {
      snprintf(marker, sizeof(marker), ";%02x", code);
      start = file.find(marker);
    }
    if (start == std::string::npos) {
      return "";
    }
    start += 3;
  }
  size_t end = file.find(';', start);
  return file.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// objcopy's verilog output of the records: "@address" lines, then bytes.
inline ByteMap ObjcopyDecode(const std::string& hexText, const TempDir& dir) {
  static int serial = 0;
  std::string in = dir.file("section" + std::to_string(++serial) + ".hex");
  std::string out = in + ".v";
  // objcopy wants the records alone, one per line.
  std::string records;
  for (size_t colon = hexText.find(':'); colon != std::string::npos;
       colon = hexText.find(':', colon + 1)) {
    size_t end = hexText.find_first_of("\r\n", colon);
    records += hexText.substr(colon, end == std::string::npos ? end : end - colon) + "\n";
  }
  WriteFile(in, records);
  RunResult run =
      RunCommand("objcopy -I ihex -O verilog " + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  ByteMap image;
  std::istringstream words(ReadFile(out));
  std::string word;
  uint32_t address = 0;
  while (words >> word) {
    if (word[0] == '@') {
      address = static_cast<uint32_t>(std::stoul(word.substr(1), nullptr, 16));
    } else {
      image[address++] = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
    }
  }
  return image;
}

// The bytes in address order, as one run (sections sent as payload).
inline std::vector<uint8_t> Bytes(const ByteMap& image) {
  std::vector<uint8_t> bytes;
  for (const auto& entry : image) {
    bytes.push_back(entry.second);
  }
  return bytes;
}

#endif  // ODM_TESTS_SUPPORT_OBJCOPYIMAGE_H
