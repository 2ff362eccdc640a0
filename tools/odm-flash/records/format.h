// Records as people and programs read them: a table, the whole record,
// JSON Lines and CSV (RFC 4180, UTF-8).
#ifndef ODM_FLASH_TOOL_RECORDS_FORMAT_H
#define ODM_FLASH_TOOL_RECORDS_FORMAT_H

#include <string>

#include "output/json_lines.h"
#include "records/record.h"

namespace odmtool {

// Bytes safe on a terminal and in UTF-8 files: valid UTF-8 stays, every
// other byte and every control character (which could steer a terminal)
// becomes \xNN. Tabs and line ends stay only with keepLines.
std::string SafeText(const std::string& bytes, bool keepLines = false);

std::string TableHeader();
std::string TableRow(const Record& r);
// Every field, the files and, at the end, the log.
std::string ShowText(const Record& r);
// Texts that are not UTF-8 carry their exact bytes under key_base64.
Json RecordJson(const Record& r, bool withLog);
std::string CsvHeader();
std::string CsvRow(const Record& r);
// One CSV field, quoted when it must be.
std::string CsvField(const std::string& text);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_FORMAT_H
