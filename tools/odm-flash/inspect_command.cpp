/*
 * Turns an ImageSetReport into a report for a person or into one JSON object, and prints one of
 * them to standard output. The text form walks the files in a fixed order, then the transfer
 * estimate, then the findings by severity. The JSON form is built by one JsonWriter whose calls
 * must stay paired, each Begin with its End. Findings here are plain strings, so the JSON carries
 * them as four string arrays. RunInspect runs the check, picks the form by the json flag and turns
 * the report's cleanliness into the exit code.
 */
#include "inspect_command.h"

#include <cstdio>

#include "json.h"

namespace odmtool {
namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

// Shows at most three ranges, then " (+N more)" for the rest; no ranges gives "-".
std::string RangesText(const HexSection& s) {
  std::string out;
  for (size_t i = 0; i < s.ranges.size(); ++i) {
    if (i == 3) return out + " (+" + std::to_string(s.ranges.size() - 3) + " more)";
    out += (i ? ", " : "") + Hex32(s.ranges[i].first) + "-" + Hex32(s.ranges[i].last);
  }
  return out.empty() ? "-" : out;
}

std::string SectionLabel(const HexSection& s) {
  if (s.code < 0) return "(records)";
  char label[48];
  std::snprintf(label, sizeof(label), ";%02X %s", s.code, SectionName(s.code).c_str());
  return label;
}

void AppendFile(std::string& out, const FileCheck& f, const std::string& extra = "") {
  if (f.path.empty()) return;
  // An unreadable file shows "(cannot be opened)" and no sections; an empty path, as for a
  // LANGUAGE or FLEX file not given, prints nothing.
  out += f.role + ": " + f.path + (f.readable ? "" : "  (cannot be opened)") + "\n";
  if (!f.readable) return;
  out += extra;
  char line[256];
  for (const HexSection& s : f.hex.sections) {
    std::snprintf(line, sizeof(line), "  %-20s %7zu records %9zu bytes %5zu blocks  %s%s\n",
                  SectionLabel(s).c_str(), s.records, s.dataBytes, s.blocks, RangesText(s).c_str(),
                  s.endRecord ? "" : "  NO END RECORD");
    out += line;
  }
}

void AppendList(std::string& out, const char* title, const std::vector<std::string>& items) {
  for (const std::string& item : items) out += std::string(title) + ": " + item + "\n";
}

std::string KeyText(char marker) {
  if (marker == '#') return "'#' (KEY1 image)";
  if (marker == '*') return "'*' (KEY2 image)";
  return "none";
}

// Writes the section as an unnamed object, so it must be called inside an open array; the name is
// empty for records before any section marker.
void WriteSection(JsonWriter& w, const HexSection& s) {
  w.BeginObject().Field("code", s.code).Field("name", s.code < 0 ? "" : SectionName(s.code));
  w.Field("records", s.records).Field("bytes", s.dataBytes).Field("blocks", s.blocks);
  w.Field("end_record", s.endRecord).Field("records_after_end", s.recordsAfterEnd);
  w.BeginArray("ranges");
  for (const AddressRange& r : s.ranges) {
    w.BeginObject().Field("first", r.first).Field("last", r.last).EndObject();
  }
  w.EndArray().Ints("checksum_error_lines", s.checksumErrorLines);
  w.Ints("syntax_error_lines", s.syntaxErrorLines).EndObject();
}

// A null key writes the object without a name, as inside the loaders array; any other key names it
// in the enclosing object.
void WriteFile(JsonWriter& w, const char* key, const FileCheck& f) {
  w.BeginObject(key).Field("role", f.role).Field("path", f.path).Field("readable", f.readable);
  w.BeginArray("sections");
  for (const HexSection& s : f.hex.sections) WriteSection(w, s);
  w.EndArray().EndObject();
}

}  // namespace

std::string InspectText(const ImageSetReport& r) {
  std::string out;
  AppendFile(out, r.main, "  key marker: " + KeyText(r.main.hex.marker) + "\n");
  AppendFile(out, r.lang);
  AppendFile(out, r.flex);
  for (const FileCheck& loader : r.loaders) AppendFile(out, loader);
  if (r.siblingPresent) {
    // The sibling gets a single line with its key marker and no section rows.
    out += "_K1 sibling: " + r.siblingPath + "  key marker " + KeyText(r.siblingMarker) + "\n";
  }
  char line[200];
  std::snprintf(line, sizeof(line),
                "estimated transfer at %d baud: %zu bytes on the line, %.1f s "
                "(plus the job's fixed waits)\n",
                kBaudRate, r.wireBytes, r.transferSeconds);
  out += line;
  AppendList(out, "refused", r.refusals);
  AppendList(out, "damaged", r.damage);
  AppendList(out, "warning", r.warnings);
  AppendList(out, "note", r.notes);
  // Refusals take precedence over damage; warnings and notes do not change the result.
  out += r.Refused() ? "result: REFUSED, the job would fail\n"
         : r.Clean() ? "result: OK\n"
                     : "result: DAMAGED records\n";
  return out;
}

std::string InspectJson(const ImageSetReport& r) {
  JsonWriter w;
  w.BeginObject().Field("ok", r.Clean()).Field("refused", r.Refused());
  w.Field("key_marker", std::string(r.main.hex.marker ? 1 : 0, r.main.hex.marker));
  WriteFile(w, "main", r.main);
  if (!r.lang.path.empty()) WriteFile(w, "language", r.lang);
  if (!r.flex.path.empty()) WriteFile(w, "flex", r.flex);
  w.BeginArray("loaders");
  for (const FileCheck& loader : r.loaders) WriteFile(w, nullptr, loader);
  w.EndArray();
  w.BeginObject("k1_sibling").Field("path", r.siblingPath).Field("present", r.siblingPresent);
  w.Field("key_marker", std::string(r.siblingMarker ? 1 : 0, r.siblingMarker)).EndObject();
  w.Field("baud", kBaudRate).Field("wire_bytes", r.wireBytes);
  w.Field("transfer_seconds", r.transferSeconds);
  w.Strings("refusals", r.refusals).Strings("damage", r.damage);
  w.Strings("warnings", r.warnings).Strings("notes", r.notes);
  return w.EndObject().Text();
}

int RunInspect(const InspectArgs& args) {
  ImageSetReport report = CheckImageSet({args.image, args.loaderDir, args.lang, args.flex});
  // The JSON text has no newline of its own, so one is added to end the line; the text report
  // already ends with one.
  std::string text = args.json ? InspectJson(report) + "\n" : InspectText(report);
  std::fputs(text.c_str(), stdout);
  return report.Clean() ? 0 : 1;
}

}  // namespace odmtool
