// A small streaming JSON writer for the state dump: objects, arrays, numbers,
// strings with escapes. The caller keeps the nesting right.
#ifndef PHONE_SIM_JSON_WRITER_H
#define PHONE_SIM_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

class JsonWriter {
 public:
  JsonWriter& BeginObject(const char* key = nullptr);
  JsonWriter& EndObject();
  JsonWriter& BeginArray(const char* key = nullptr);
  JsonWriter& EndArray();
  JsonWriter& Number(const char* key, double value);
  JsonWriter& Number(const char* key, uint64_t value);
  JsonWriter& Number(const char* key, int64_t value);
  JsonWriter& Number(const char* key, unsigned value) { return Number(key, uint64_t{value}); }
  JsonWriter& Number(const char* key, int value) { return Number(key, int64_t{value}); }
  JsonWriter& String(const char* key, const std::string& value);
  JsonWriter& Bool(const char* key, bool value);
  JsonWriter& Null(const char* key);
  const std::string& Text() const { return m_text; }

 private:
  void Key(const char* key);
  std::string m_text;
  std::vector<bool> m_first;  // per open container: nothing written yet
};

}  // namespace phonesim

#endif  // PHONE_SIM_JSON_WRITER_H
