// The record's text forms.
#include "records/format.h"

#include <cstdio>

namespace odmtool {
namespace {

// Milliseconds to seconds with one decimal, 1234 giving "1.2"; a negative value gives "", which
// ShowText and RecordJson show as "-" and null.
std::string Seconds(int64_t ms) {
  if (ms < 0) return "";
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(ms) / 1000);
  return text;
}

std::string Pad(std::string text, size_t width) {
  // Width in characters, not bytes: the continuation bytes of UTF-8 add none.
  size_t shown = 0;
  // Counts every byte that is not of the form 10xxxxxx, so a two-byte "é" counts once; text
  // already wider than width is left as it is, never cut.
  for (unsigned char c : text) shown += (c & 0xc0) != 0x80 ? 1 : 0;
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

std::string Escape(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof(text), "\\x%02x", c);
  return text;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte sets the expected length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4); a
  // stray continuation byte, a lead of 0xF8 or more, or a sequence running past the end gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  return IsValidUtf8(s.substr(i, n)) ? n : 0;
}

}  // namespace

std::string SafeText(const std::string& bytes, bool keepLines) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t n = Utf8Length(bytes, i);
    bool control = c < 0x20 || c == 0x7f;
    // A bad byte is escaped on its own and the scan moves one byte on, so bytes FF 41 give "\xff"
    // then "A"; control bytes below 0x20 and 0x7f are escaped too, except tab, CR and LF when
    // keepLines is set.
    if (n == 0 || (control && !(keepLines && (c == '\n' || c == '\r' || c == '\t')))) {
      out += Escape(c);
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string TableHeader() {
  return Pad("ID", 10) + Pad("STARTED (UTC)", 21) + Pad("STATION", 14) + Pad("PORT", 10) +
         Pad("PHONE", 6) + Pad("RESULT", 12) + Pad("TIME/s", 8) + "LABEL\n";
}

std::string TableRow(const Record& r) {
  // Station and port are padded one short and followed by a space, so an overlong value still
  // leaves a gap before the next column; the id is cut to 8 characters and the start time to its
  // first 19.
  return Pad(r.id.substr(0, 8), 10) + Pad(r.startedAt.substr(0, 19), 21) +
         Pad(SafeText(r.station), 13) + " " + Pad(SafeText(r.port), 9) + " " +
         Pad(std::to_string(r.phone), 6) + Pad(r.result, 12) + Pad(Seconds(r.durationMs), 8) +
         SafeText(r.label) + "\n";
}

std::string ShowText(const Record& r) {
  std::string t;
  auto line = [&t](const char* name, const std::string& value) {
    t += Pad(std::string(name) + ":", 17) + value + "\n";
  };
  line("id", r.id);
  line("result", r.result);
  line("message", SafeText(r.message));
  line("troubleshooting", r.trouble.empty() ? "-" : r.trouble);
  line("station", SafeText(r.station));
  line("port", SafeText(r.port));
  line("phone", std::to_string(r.phone));
  line("started", r.startedAt);
  line("ended", r.endedAt.empty() ? "-" : r.endedAt);
  line("seconds", r.durationMs < 0 ? "-" : Seconds(r.durationMs));
  line("mode", r.mode);
  line("force", r.force ? "yes" : "no");
  line("label", SafeText(r.label));
  line("library", r.libraryVersion.empty() ? "-" : r.libraryVersion);
  line("tool", r.toolVersion);
  line("host", r.host);
  std::string stages;
  // Each stage reads "name 1.5 s", joined with ", "; snprintf cuts a part longer than 95
  // characters.
  for (const auto& s : r.stages) {
    char part[96];
    std::snprintf(part, sizeof(part), "%s%s %.1f s", stages.empty() ? "" : ", ", s.first.c_str(),
                  s.second);
    stages += part;
  }
  line("stages", stages.empty() ? "-" : stages);
  for (const RecordFile& f : r.files) {
    line(("file " + f.role).c_str(),
         SafeText(f.path) + "  " +
             (f.size < 0 ? "(unreadable)" : std::to_string(f.size) + " bytes  sha256 " + f.sha256));
  }
  // The log keeps its line ends, and a newline is added when it lacks a final one, so the text
  // always ends with a line end.
  t += "log:\n" + SafeText(r.log, true);
  if (!r.log.empty() && r.log.back() != '\n') t += "\n";
  return t;
}

Json RecordJson(const Record& r, bool withLog) {
  Json j;
  j["id"] = r.id;
  PutText(j, "station", r.station);
  PutText(j, "port", r.port);
  j["phone"] = r.phone;
  j["started_at"] = r.startedAt;
  j["ended_at"] = r.endedAt.empty() ? Json() : Json(r.endedAt);
  // An unknown end or duration becomes JSON null rather than an empty text or a negative number.
  j["seconds"] = r.durationMs < 0 ? Json() : Json(JsonSeconds(r.durationMs / 1000.0));
  j["mode"] = r.mode;
  j["result"] = r.result;
  PutText(j, "message", r.message);
  j["troubleshooting"] = r.trouble.empty() ? Json() : Json(r.trouble);
  Json stages = Json::object();
  for (const auto& s : r.stages) stages[s.first] = JsonSeconds(s.second);
  j["stages"] = stages;
  Json files = Json::array();
  for (const RecordFile& f : r.files) {
    Json file;
    file["role"] = f.role;
    PutText(file, "path", f.path);
    file["size"] = f.size < 0 ? Json() : Json(f.size);
    file["sha256"] = f.sha256.empty() ? Json() : Json(f.sha256);
    files.push_back(file);
  }
  j["files"] = files;
  j["library_version"] = r.libraryVersion;
  j["tool_version"] = r.toolVersion;
  j["force"] = r.force;
  PutText(j, "label", r.label);
  j["host"] = r.host;
  if (withLog) PutText(j, "log", r.log);
  return j;
}

std::string CsvHeader() {
  return "id,station,port,phone,started_at,ended_at,seconds,mode,result,message,"
         "troubleshooting,label,force,library_version,tool_version\r\n";
}

std::string CsvField(const std::string& raw) {
  // UTF-8 throughout: bytes that are not become \xNN, as on the terminal.
  std::string text = IsValidUtf8(raw) ? raw : SafeText(raw, true);
  // Quoted only when it holds a comma, quote, CR or LF; inner quotes are doubled, so a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvRow(const Record& r) {
  const std::string fields[] = {r.id,
                                r.station,
                                r.port,
                                std::to_string(r.phone),
                                r.startedAt,
                                r.endedAt,
                                Seconds(r.durationMs),
                                r.mode,
                                r.result,
                                r.message,
                                r.trouble,
                                r.label,
                                r.force ? "yes" : "no",
                                r.libraryVersion,
                                r.toolVersion};
  std::string row;
  // Fields are written in CsvHeader's order, so the two must change together; each row ends in
  // CRLF like the header.
  for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
    row += (i == 0 ? "" : ",") + CsvField(fields[i]);
  }
  return row + "\r\n";
}

}  // namespace odmtool
