// JSON Lines output: one event object per line, always valid UTF-8.
// Texts from outside (paths, the library's message) may hold bytes that are
// not UTF-8; such a text is written twice: under its key with each bad byte
// replaced by U+FFFD, for people, and under key + "_base64" as the exact
// bytes, so that the original can be rebuilt.
#ifndef ODM_FLASH_TOOL_JSON_LINES_H
#define ODM_FLASH_TOOL_JSON_LINES_H

#include <nlohmann/json.hpp>
#include <string>

namespace odmtool {

using Json = nlohmann::ordered_json;

bool IsValidUtf8(const std::string& bytes);
// The bytes with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD.
std::string LossyUtf8(const std::string& bytes);
std::string Base64(const std::string& bytes);

// object[key] = text, plus object[key + "_base64"] when text is not UTF-8.
void PutText(Json& object, const std::string& key, const std::string& text);

// One line of JSON, with its newline.
std::string JsonLine(const Json& object);

// Seconds as the events carry them: to the millisecond.
double JsonSeconds(double seconds);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_JSON_LINES_H
