/*
 * Builds JSON text by appending to one string: Key places the comma and the quoted name, Begin
 * calls open a container and clear the comma flag, and values and End calls set it again. Callers
 * must close every object and array they open, in order; the writer does not track nesting.
 */
#include "json.h"

#include <cstdio>

namespace odmtool {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A null key writes only the comma, for array elements and an object at the outer level.
void JsonWriter::Key(const char* key) {
  if (needComma_) text_ += ',';
  if (key != nullptr) text_ += JsonString(key) + ':';
  needComma_ = true;
}

JsonWriter& JsonWriter::BeginObject(const char* key) {
  Key(key);
  text_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  text_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray(const char* key) {
  Key(key);
  text_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  text_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, const std::string& value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, const char* value) {
  return Field(key, std::string(value));
}

JsonWriter& JsonWriter::Field(const char* key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, uint64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, double value) {
  Key(key);
  char number[32];
  // Always three decimals: 12.5 seconds is written as 12.500.
  std::snprintf(number, sizeof(number), "%.3f", value);
  text_ += number;
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Strings(const char* key, const std::vector<std::string>& values) {
  BeginArray(key);
  for (const std::string& v : values) {
    Key(nullptr);
    text_ += JsonString(v);
  }
  return EndArray();
}

JsonWriter& JsonWriter::Ints(const char* key, const std::vector<int>& values) {
  BeginArray(key);
  for (int v : values) {
    Key(nullptr);
    text_ += std::to_string(v);
  }
  return EndArray();
}

}  // namespace odmtool
