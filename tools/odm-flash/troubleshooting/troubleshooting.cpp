// Lookup of a library message in the troubleshooting table.
#include <cctype>
#include <cstring>

#include "troubleshooting/troubleshooting.h"

namespace odmtool {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithPlaceholder(const char* p) {
  return std::strncmp(p, "{port}", 6) == 0 || std::strncmp(p, "{path}", 6) == 0;
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Pattern p against text t: a digit run that does not stand inside a word
// ("[6_", not "KEY2") matches any integer, {port} and {path} any non-empty
// text, everything else itself (letters without regard to case when
// anyCase).
bool Matches(const char* start, const char* p, const char* t, bool anyCase) {
  if (*p == '\0') return *t == '\0';
  if (StartsWithPlaceholder(p)) {
    for (const char* end = t + 1; end <= t + std::strlen(t); ++end) {
      if (*t != '\0' && Matches(start, p + 6, end, anyCase)) return true;
    }
    return false;
  }
  if (IsDigit(*p) && (p == start || !IsWordChar(p[-1]))) {
    while (IsDigit(*p)) ++p;
    if (*t == '-') ++t;
    if (!IsDigit(*t)) return false;
    while (IsDigit(*t)) ++t;
    return Matches(start, p, t, anyCase);
  }
  bool same = anyCase ? std::tolower(static_cast<unsigned char>(*p)) ==
                            std::tolower(static_cast<unsigned char>(*t))
                      : *p == *t;
  return same && Matches(start, p + 1, t + 1, anyCase);
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// "[MM/DD/YYYY,hh:mm:ss][TK7_nnnnn] text" -> "text", for a line copied from the log.
std::string WithoutLogPrefix(const std::string& text) {
  if (text.size() < 22 || text[0] != '[' || text.compare(21, 5, "[TK7_") != 0) return text;
  size_t end = text.find("] ", 26);
  return end == std::string::npos ? text : text.substr(end + 2);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

const TroubleEntry* FindTrouble(const std::string& message) {
  std::string text = Trim(WithoutLogPrefix(Trim(message)));
  if (text.empty()) return nullptr;
  // Exact letters first: "Programming amss Failed" and "Programming AMSS
  // Failed" are different failures.
  for (bool anyCase : {false, true}) {
    for (const TroubleEntry& entry : TroubleTable()) {
      if (Matches(entry.pattern, entry.pattern, text.c_str(), anyCase)) return &entry;
    }
  }
  return nullptr;
}

std::string DisplayPattern(const TroubleEntry& entry) {
  return Replace(Replace(entry.pattern, "{port}", "<port>"), "{path}", "<path>");
}

std::string TroubleText(const TroubleEntry& entry) {
  return "What happened: " + std::string(entry.what) + "\nLikely causes: " + entry.causes +
         "\nNext step: " + entry.next + "\n";
}

std::string TroubleshootingMarkdown() {
  std::string out;
  for (const TroubleEntry& entry : TroubleTable()) {
    out += "- **`" + DisplayPattern(entry) + "`**  \n  " + entry.what + "  \n  *Likely causes:* " +
           entry.causes + "  \n  *Next step:* " + entry.next + "\n";
  }
  return out;
}

}  // namespace odmtool
