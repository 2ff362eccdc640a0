// SHA-256 of a file, for the records: which image a phone got.
#ifndef ODM_FLASH_TOOL_RECORDS_SHA256_H
#define ODM_FLASH_TOOL_RECORDS_SHA256_H

#include <cstdint>
#include <string>

namespace odmtool {

// The digest of bytes as lower-case hex.
std::string Sha256Hex(const std::string& bytes);

// The file's size and digest; false when it cannot be read.
bool HashFile(const std::string& path, int64_t* size, std::string* hex);

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_RECORDS_SHA256_H
