// A command line written as one string, split at white space into its
// words, for tests that parse command lines.
#ifndef ODM_TESTS_SUPPORT_WORDS_H
#define ODM_TESTS_SUPPORT_WORDS_H

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

#endif  // ODM_TESTS_SUPPORT_WORDS_H
