// Just enough JSON output for one-line objects: a writer that places the
// commas and escapes the strings.
#ifndef ODM_FLASH_TOOL_JSON_H
#define ODM_FLASH_TOOL_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace odmtool {

std::string JsonString(const std::string& text);

class JsonWriter {
 public:
  JsonWriter& BeginObject(const char* key = nullptr);
  JsonWriter& EndObject();
  JsonWriter& BeginArray(const char* key = nullptr);
  JsonWriter& EndArray();
  JsonWriter& Field(const char* key, const std::string& value);
  JsonWriter& Field(const char* key, const char* value);
  JsonWriter& Field(const char* key, int64_t value);
  JsonWriter& Field(const char* key, uint64_t value);
  // These widen and forward so an int or uint32_t argument has an exact match; otherwise the call
  // would be ambiguous among the int64_t, uint64_t, double and bool overloads.
  JsonWriter& Field(const char* key, int value) { return Field(key, int64_t{value}); }
  JsonWriter& Field(const char* key, uint32_t value) { return Field(key, uint64_t{value}); }
  JsonWriter& Field(const char* key, double value);
  JsonWriter& Field(const char* key, bool value);
  JsonWriter& Strings(const char* key, const std::vector<std::string>& values);
  JsonWriter& Ints(const char* key, const std::vector<int>& values);
  // The text so far, with no trailing newline; it is whole JSON only once every Begin has its End.
  const std::string& Text() const { return text_; }

 private:
  void Key(const char* key);
  std::string text_;
  // Set after each value or closed container and cleared on opening one, so Key knows whether a
  // comma goes first.
  bool needComma_ = false;
};

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_JSON_H
