/*
 * Builds JSON text in one string as values are added. Each value call first goes through Key,
 * which adds a comma unless the value is the first in the innermost open container, then writes
 * the quoted key and a colon if a key is given. BeginObject and BeginArray push a "nothing written
 * yet" flag onto m_first, and EndObject and EndArray pop it, so the caller must pair them and pass
 * null keys inside arrays.
 */
#include "json_writer.h"

#include <cstdio>

namespace phonesim {
namespace {

void AppendEscaped(const std::string& text, std::string* out) {
  out->push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7F) {
      char code[8];
      snprintf(code, sizeof(code), "\\u%04x", c);
      out->append(code);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

}  // namespace

void JsonWriter::Key(const char* key) {
  // With no container open (top level) there is no flag, so no comma is ever written.
  if (!m_first.empty()) {
    if (!m_first.back()) {
      m_text.push_back(',');
    }
    // Clearing the flag makes every later value in this container start with a comma.
    m_first.back() = false;
  }
  if (key != nullptr) {
    AppendEscaped(key, &m_text);
    m_text.push_back(':');
  }
}

JsonWriter& JsonWriter::BeginObject(const char* key) {
  Key(key);
  m_text.push_back('{');
  m_first.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  m_text.push_back('}');
  m_first.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray(const char* key) {
  Key(key);
  m_text.push_back('[');
  m_first.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  m_text.push_back(']');
  m_first.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Number(const char* key, double value) {
  Key(key);
  char text[32];
  // Fixed six decimals, so 1.5 is written as 1.500000.
  snprintf(text, sizeof(text), "%.6f", value);
  m_text.append(text);
  return *this;
}

JsonWriter& JsonWriter::Number(const char* key, uint64_t value) {
  Key(key);
  m_text.append(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::Number(const char* key, int64_t value) {
  Key(key);
  m_text.append(std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::String(const char* key, const std::string& value) {
  Key(key);
  AppendEscaped(value, &m_text);
  return *this;
}

JsonWriter& JsonWriter::Bool(const char* key, bool value) {
  Key(key);
  m_text.append(value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null(const char* key) {
  Key(key);
  m_text.append("null");
  return *this;
}

}  // namespace phonesim
