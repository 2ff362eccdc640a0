// The texts of a job log's lines, without their time and thread prefix.
#ifndef ODM_TESTS_SUPPORT_LOGTEXTS_H
#define ODM_TESTS_SUPPORT_LOGTEXTS_H

#include <string>
#include <vector>

#include "support/temp_dir.h"

// Every CR LF line of the file; text that does not end in CR LF is left out.
inline std::vector<std::string> LogTexts(const std::string& path) {
  std::vector<std::string> texts;
  std::string content = ReadFile(path);
  size_t start = 0;
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = content.substr(start, end - start);
    // "[MM/DD/YYYY,hh:mm:ss][TK7_ttttt] text": the text follows the second "] ".
    size_t text = line.find("] ", 22);
    texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
  }
  return texts;
}

#endif  // ODM_TESTS_SUPPORT_LOGTEXTS_H
