// The tool's strict Intel HEX reader: every record's checksum and address.
#include "image_set/hex_inspect.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace odmtool {
namespace {

enum RecordType : uint8_t {
  kData = 0,
  kEnd = 1,
  kSegment = 2,
  kStart = 3,
  kLinear = 4,
  kStartLinear = 5
};

class Scanner {
 public:
  explicit Scanner(const std::string& text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  int Line() const { return line_; }
  // Lines end in CR LF, LF or CR alone: the library reads all three alike.
  char Next() {
    char c = text_[pos_++];
    if (c == '\r' || (c == '\n' && (pos_ < 2 || text_[pos_ - 2] != '\r'))) ++line_;
    return c;
  }
  // The library's white space before a field: blank, tab, line ends, VT, FF.
  static bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  void SkipBlanks() {
    while (!AtEnd() && Blank(Peek())) Next();
  }
  // A field of two hex digits; white space before it is allowed, as the
  // library's formatted reads allow it.
  bool HexByte(uint8_t& value) {
    SkipBlanks();
    int high = 0, low = 0;
    if (!HexDigit(high) || !HexDigit(low)) return false;
    value = static_cast<uint8_t>(high << 4 | low);
    return true;
  }
  // A four-digit field (the offset), white space allowed only before it.
  bool HexWord(uint8_t& high, uint8_t& low) {
    SkipBlanks();
    int d[4] = {};
    for (int& digit : d) {
      if (!HexDigit(digit)) return false;
    }
    high = static_cast<uint8_t>(d[0] << 4 | d[1]);
    low = static_cast<uint8_t>(d[2] << 4 | d[3]);
    return true;
  }

 private:
  bool HexDigit(int& value) {
    if (AtEnd() || !std::isxdigit(static_cast<unsigned char>(Peek()))) return false;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(Next())));
    value = c <= '9' ? c - '0' : c - 'a' + 10;
    return true;
  }
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
};

struct Record {
  uint8_t count = 0;
  uint16_t offset = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
  bool checksumOk = false;
};

// Reads the fields behind a ':'; false on a syntax error.
bool ReadRecord(Scanner& in, Record& r) {
  uint8_t high = 0, low = 0, checksum = 0;
  if (!in.HexByte(r.count) || !in.HexWord(high, low) || !in.HexByte(r.type)) {
    return false;
  }
  r.offset = static_cast<uint16_t>(high << 8 | low);
  r.data.resize(r.count);
  unsigned sum = r.count + high + low + r.type;
  for (uint8_t& b : r.data) {
    if (!in.HexByte(b)) return false;
    sum += b;
  }
  if (!in.HexByte(checksum)) return false;
  r.checksumOk = ((sum + checksum) & 0xFF) == 0;
  return true;
}

bool WellFormed(const Record& r) {
  switch (r.type) {
    case kData:
      return true;
    case kEnd:
      return r.count == 0;
    case kSegment:
    case kLinear:
      return r.count == 2;
    case kStart:
    case kStartLinear:
      return r.count == 4;
    default:
      return false;
  }
}

// The library's block walk over one section, counting what it would send.
class SectionWalk {
 public:
  explicit SectionWalk(bool collect) : collect_(collect) {}

  void Add(HexSection& s, const Record& r) {
    s_ = &s;
    if (s_->endRecord) {
      ++s_->recordsAfterEnd;  // the job never reads past the end record
      return;
    }
    switch (r.type) {
      case kData:
        AddData(r);
        break;
      case kEnd:
        Flush();
        s_->endRecord = true;
        break;
      case kSegment:
      case kLinear:
        if (!modeSet_) linear_ = r.type == kLinear;
        modeSet_ = true;
        Flush();
        upper_ = static_cast<uint16_t>(r.data[0] << 8 | r.data[1]);
        break;
      case kStart:
        Flush();
        s_->hasStartAddress = true;
        s_->startSegment = static_cast<uint16_t>(r.data[0] << 8 | r.data[1]);
        s_->startOffset = static_cast<uint16_t>(r.data[2] << 8 | r.data[3]);
        break;
      default:
        break;
    }
  }

 private:
  void AddData(const Record& r) {
    if (pending_ == 0) expected_ = r.offset;
    if (pending_ + r.count > kMaxBlockBytes || r.offset != expected_) Flush();
    pending_ += r.count;
    expected_ = static_cast<long>(r.offset) + r.count;
    uint32_t address = (linear_ ? uint32_t{upper_} << 16 : uint32_t{upper_} << 4) + r.offset;
    s_->dataBytes += r.count;
    for (uint8_t b : r.data) s_->escapedBytes += (b == 0x7E || b == 0x7D) ? 1 : 0;
    if (r.count == 0) return;
    AddRange(address, r);
  }

  void AddRange(uint32_t address, const Record& r) {
    uint32_t last = address + r.count - 1;
    if (!s_->ranges.empty() && s_->ranges.back().last + 1 == address) {
      s_->ranges.back().last = last;
    } else {
      s_->ranges.push_back({address, last});
    }
    if (!collect_) return;
    if (s_->data.empty() || s_->data.back().address + s_->data.back().bytes.size() != address) {
      s_->data.push_back({address, {}});
    }
    auto& bytes = s_->data.back().bytes;
    bytes.insert(bytes.end(), r.data.begin(), r.data.end());
  }

  void Flush() {
    if (pending_ > 0) ++s_->blocks;
    pending_ = 0;
  }

  HexSection* s_ = nullptr;
  bool collect_;
  bool modeSet_ = false;
  bool linear_ = false;
  uint16_t upper_ = 0;
  size_t pending_ = 0;
  long expected_ = 0;
};

// The key marker as the library reads it: '#' or '*', white space (line
// ends too), then one word of at most 255 characters that is passed over
// whatever it holds, a ';' inside it included. The rest of the word's line
// is passed over by the section search, except a ';', which the job takes
// for a section marker: that stays for the section scan and is noted.
void ReadKeyMarker(Scanner& in, HexFile& file) {
  if (in.AtEnd() || (in.Peek() != '#' && in.Peek() != '*')) return;
  file.marker = in.Next();
  in.SkipBlanks();
  while (!in.AtEnd() && !Scanner::Blank(in.Peek()) && file.markerWord.size() < 255) {
    file.markerWord += in.Next();
  }
  while (!in.AtEnd() && in.Peek() != '\r' && in.Peek() != '\n') {
    if (in.Peek() == ';') {
      file.markerLineSemicolon = true;
      return;
    }
    in.Next();
  }
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

HexFile InspectHexText(const std::string& text, const HexReadOptions& options) {
  HexFile file;
  Scanner in(text);
  if (options.keyMarker) ReadKeyMarker(in, file);
  SectionWalk walk(options.collectData);
  auto startSection = [&](int code, int line) {
    file.sections.push_back(HexSection{});
    file.sections.back().code = code;
    file.sections.back().line = line;
    walk = SectionWalk(options.collectData);  // a fresh walk per section, as the library does
  };
  while (!in.AtEnd()) {
    char c = in.Next();
    int line = in.Line();
    if (c == ';') {
      in.SkipBlanks();
      uint8_t code = 0;
      bool ok = in.HexByte(code);
      startSection(ok ? code : -1, line);
      if (!ok) file.sections.back().syntaxErrorLines.push_back(line);
    } else if (c != ':' && !IsBlank(c)) {
      // Text outside a record: the job skips it, and with it a record whose
      // ':' was damaged.
      if (file.sections.empty()) startSection(-1, line);
      auto& lines = file.sections.back().syntaxErrorLines;
      if (lines.empty() || lines.back() != line) lines.push_back(line);
      while (!in.AtEnd() && in.Peek() != '\n' && in.Peek() != '\r' && in.Peek() != ':' &&
             in.Peek() != ';') {
        in.Next();
      }
    } else if (c == ':') {
      if (file.sections.empty()) startSection(-1, line);
      HexSection& section = file.sections.back();
      Record r;
      ++section.records;
      if (!ReadRecord(in, r) || !WellFormed(r)) {
        section.syntaxErrorLines.push_back(line);
        continue;
      }
      if (!r.checksumOk) section.checksumErrorLines.push_back(line);
      walk.Add(section, r);
    }
  }
  return file;
}

namespace {

// What a path that is no regular file is, as the refusal names it.
std::string KindOf(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    case file_type::directory:
      return "is a directory, not a file";
    case file_type::fifo:
      return "is a FIFO (named pipe), not a regular file";
    case file_type::character:
      return "is a character device, not a regular file";
    case file_type::block:
      return "is a block device, not a regular file";
    case file_type::socket:
      return "is a socket, not a regular file";
    default:
      return "is not a regular file";
  }
}

// Why the path is not read; "" when it is a regular file within the limit,
// whose size is then *size.
std::string Unreadable(const std::string& path, uintmax_t* size) {
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(path, failed);
  if (failed) return "cannot be opened: " + failed.message();
  if (!std::filesystem::is_regular_file(status)) return KindOf(status.type());
  *size = std::filesystem::file_size(path, failed);
  if (failed) return "cannot be opened: " + failed.message();
  if (*size == 0) return "is empty (0 bytes)";
  if (*size > kMaxImageFileBytes) {
    return "is " + std::to_string(*size) + " bytes, over the " +
           std::to_string(kMaxImageFileBytes >> 20) +
           " MiB that the check reads of an image file (no image of this phone comes near it)";
  }
  return "";
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& text, std::string* why) {
  uintmax_t size = 0;
  std::string problem = Unreadable(path, &size);
  std::ifstream in;
  if (problem.empty()) {
    in.open(path, std::ios::binary);
    if (!in) problem = std::string("cannot be opened: ") + std::strerror(errno);
  }
  if (problem.empty()) {
    // One byte more than the size: a file that grew meanwhile is not taken
    // for the one that was measured.
    text.assign(static_cast<size_t>(size) + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) problem = "cannot be read";
    if (text.size() > size) problem = "changed while it was read";
  }
  if (!problem.empty()) {
    if (why != nullptr) *why = problem;
    return false;
  }
  return true;
}

}  // namespace odmtool
