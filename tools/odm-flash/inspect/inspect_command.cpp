// The options of `odm-flash inspect` and its report.
#include "inspect/inspect_command.h"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "command_line/exit_codes.h"
#include "output/output.h"

namespace odmtool {
namespace {

// Formats an address as 0x and eight upper-case hex digits, zero-padded: 0x1A00 becomes
// "0x00001A00", ten characters that fit the 16-byte buffer with its terminator.
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

// Shows at most three address ranges and counts the rest: a section with five ranges gives the
// first three joined by ", " and then " (+2 more)"; a section with no ranges shows "-".
std::string RangesText(const HexSection& s) {
  std::string out;
  for (size_t i = 0; i < s.ranges.size(); ++i) {
    if (i == 3) return out + " (+" + std::to_string(s.ranges.size() - 3) + " more)";
    out += (i ? ", " : "") + Hex32(s.ranges[i].first) + "-" + Hex32(s.ranges[i].last);
  }
  return out.empty() ? "-" : out;
}

// Records before any section marker carry a negative code and get "(records)"; a marked section
// shows its code as two hex digits after ';' and then its name, cut by snprintf at 47 characters.
std::string SectionLabel(const HexSection& s) {
  if (s.code < 0) return "(records)";
  char label[48];
  std::snprintf(label, sizeof(label), ";%02X %s", s.code, SectionName(s.code).c_str());
  return label;
}

// Prints nothing for a file whose path is empty, such as a LANGUAGE or FLEX file that was not
// given; an unreadable file gets its one line with the reason and no section rows, and extra goes
// only under a readable file's line.
void AppendFile(std::string& out, const FileCheck& f, const std::string& extra = "") {
  if (f.path.empty()) return;
  out += f.role + ": " + f.path + (f.readable ? "" : "  (" + f.problem + ")") + "\n";
  if (!f.readable) return;
  out += extra;
  char line[256];
  for (const HexSection& s : f.hex.sections) {
    // One row per section; a section that has no end record is flagged at the end of its row.
    std::snprintf(line, sizeof(line), "  %-20s %7zu records %9zu bytes %5zu blocks  %s%s\n",
                  SectionLabel(s).c_str(), s.records, s.dataBytes, s.blocks, RangesText(s).c_str(),
                  s.endRecord ? "" : "  NO END RECORD");
    out += line;
  }
}

void AppendList(std::string& out, const char* title, const std::vector<Finding>& items) {
  for (const Finding& item : items) out += std::string(title) + ": " + item.Text() + "\n";
}

// Any marker other than '#' or '*', including 0 when the image has none, reads "none".
std::string KeyText(char marker) {
  if (marker == '#') return "'#' (KEY1 image)";
  if (marker == '*') return "'*' (KEY2 image)";
  return "none";
}

Json SectionJson(const HexSection& s) {
  Json j;
  j["code"] = s.code;
  j["name"] = s.code < 0 ? "" : SectionName(s.code);
  j["line"] = s.line;
  j["records"] = s.records;
  j["bytes"] = s.dataBytes;
  j["blocks"] = s.blocks;
  j["end_record"] = s.endRecord;
  j["records_after_end"] = s.recordsAfterEnd;
  j["ranges"] = Json::array();
  for (const AddressRange& r : s.ranges)
    j["ranges"].push_back({{"first", r.first}, {"last", r.last}});
  j["checksum_error_lines"] = s.checksumErrorLines;
  j["syntax_error_lines"] = s.syntaxErrorLines;
  return j;
}

// The problem field is written only for an unreadable file, while the sections array is always
// present.
Json FileJson(const FileCheck& f) {
  Json j;
  j["role"] = f.role;
  PutText(j, "path", f.path);
  j["readable"] = f.readable;
  if (!f.readable) PutText(j, "problem", f.problem);
  j["sections"] = Json::array();
  for (const HexSection& s : f.hex.sections) j["sections"].push_back(SectionJson(s));
  return j;
}

void AddFindings(Json& list, const char* severity, const std::vector<Finding>& findings) {
  for (const Finding& f : findings) list.push_back(FindingJson(severity, f));
}

}  // namespace

std::string InspectText(const ImageSetReport& r) {
  std::string out;
  // Main image first with its key marker, then LANGUAGE and FLEX, the loaders in the order the
  // check added them, and the _K1 sibling only when it was found.
  AppendFile(out, r.main, "  key marker: " + KeyText(r.main.hex.marker) + "\n");
  AppendFile(out, r.lang);
  AppendFile(out, r.flex);
  for (const FileCheck& loader : r.loaders) AppendFile(out, loader);
  if (r.siblingPresent) {
    AppendFile(out, r.sibling, "  key marker: " + KeyText(r.siblingMarker) + "\n");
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
  // Refusals win over damage; warnings and notes never change the result, since Clean looks only
  // at refusals and damage.
  out += r.Refused()
             ? "result: REFUSED: the job would fail or flash the wrong thing; flash refuses "
               "it unless --force\n"
         : r.Clean() ? "result: OK\n"
                     : "result: DAMAGED records: flash refuses the set unless --force\n";
  return out;
}

// j arrives by value, holding any fields the caller put there, and comes back with the four
// finding fields added to them.
Json FindingJson(const char* severity, const Finding& finding, Json j) {
  j["severity"] = severity;
  PutText(j, "file", finding.file);
  j["line"] = finding.line;
  PutText(j, "text", finding.what);
  return j;
}

Json InspectJson(const ImageSetReport& r) {
  Json j;
  j["event"] = "inspect";
  // "ok" is Clean, so a set with damaged records but no refusals has ok false and refused false.
  j["ok"] = r.Clean();
  j["refused"] = r.Refused();
  // A one-character string for '#' or '*', and "" when the image has no marker, since a count of 0
  // builds an empty string.
  j["key_marker"] = std::string(r.main.hex.marker ? 1 : 0, r.main.hex.marker);
  j["main"] = FileJson(r.main);
  if (!r.lang.path.empty()) j["language"] = FileJson(r.lang);
  if (!r.flex.path.empty()) j["flex"] = FileJson(r.flex);
  j["loaders"] = Json::array();
  for (const FileCheck& loader : r.loaders) j["loaders"].push_back(FileJson(loader));
  Json sibling;
  PutText(sibling, "path", r.sibling.path);
  sibling["present"] = r.siblingPresent;
  sibling["key_marker"] = std::string(r.siblingMarker ? 1 : 0, r.siblingMarker);
  j["k1_sibling"] = sibling;
  j["baud"] = kBaudRate;
  j["wire_bytes"] = r.wireBytes;
  j["transfer_seconds"] = r.transferSeconds;
  Json findings = Json::array();
  AddFindings(findings, "refused", r.refusals);
  AddFindings(findings, "damaged", r.damage);
  AddFindings(findings, "warning", r.warnings);
  AddFindings(findings, "note", r.notes);
  j["findings"] = findings;
  return j;
}

CLI::App* InspectCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "inspect", "check an image set without a phone: records, checksums, sections, loaders");
  // CLI11 turns a missing --image into a usage error before Run is reached.
  sub->add_option("--image", args_.image, "main image file (key marker and seven sections)")
      ->required();
  sub->add_option("--loader-dir", args_.loaderDir, "folder of PELLAN.vdh and PELLAN_key2.vdh");
  sub->add_option("--lang", args_.lang, "LANGUAGE image file");
  sub->add_option("--flex", args_.flex, "FLEX image file (may carry a FLEX_FS section)");
  sub->add_flag("--json", args_.json, "print the report as one JSON line");
  sub->footer(
      "Example:\n  odm-flash inspect --image sw/phone.hex --loader-dir sw --lang sw/lang.hex\n\n"
      "Exit codes: 0 the set is sound; 1 flash would refuse it (damaged records, missing "
      "sections or files, a file of the wrong kind); 2 usage error.");
  return sub;
}

int InspectCommand::Run() {
  ImageSetReport report = CheckImageSet({args_.image, args_.loaderDir, args_.lang, args_.flex});
  Out().Write(args_.json ? JsonLine(InspectJson(report)) : InspectText(report));
  // Only refusals and damage give exit 1; a set with warnings or notes alone exits 0.
  return report.Clean() ? kExitSuccess : kExitFailed;
}

}  // namespace odmtool
