// What every message the library can leave in its message buffer means, and
// what the technician does next. One table serves `odm-flash explain`, the
// end of a failed `flash` (text and JSON) and the manual's troubleshooting
// page (docs/troubleshooting.md), which is generated from it.
#ifndef ODM_FLASH_TOOL_TROUBLESHOOTING_H
#define ODM_FLASH_TOOL_TROUBLESHOOTING_H

#include <string>
#include <vector>

namespace odmtool {

struct TroubleEntry {
  // The message as the library writes it. A run of digits stands for any
  // number (a request code, an open mode); {port} and {path} for any text.
  const char* pattern;
  const char* what;    // the step that failed and the state it leaves the phone in
  const char* causes;  // the likely causes, most likely first
  const char* next;    // the technician's next step
};

const std::vector<TroubleEntry>& TroubleTable();

// The entry for a message, or null. Leading and trailing blanks and a log
// line's time and thread prefix are ignored; numbers and paths may differ.
const TroubleEntry* FindTrouble(const std::string& message);

// The pattern as shown to people: {port} as <port>, {path} as <path>.
std::string DisplayPattern(const TroubleEntry& entry);

// The entry as plain text lines, for the terminal.
std::string TroubleText(const TroubleEntry& entry);

// The manual's troubleshooting page, every entry in table order.
std::string TroubleshootingMarkdown();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_TROUBLESHOOTING_H
