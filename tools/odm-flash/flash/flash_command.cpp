// The options of `odm-flash flash` and the steps before the job starts.
#include "flash/flash_command.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <map>

#include "command_line/exit_codes.h"
#include "flash/flash_job.h"
#include "flash/recorder.h"
#include "image_set/image_set.h"
#include "inspect/inspect_command.h"
#include "library/library.h"
#include "output/json_lines.h"
#include "output/output.h"
#include "paths/paths.h"
#include "port/port.h"

namespace odmtool {
namespace {

// The numbers in this help text are the values that the kModes map below stores into set.mode.
const char kModeNames[] = "keep (0), increase (1) or refurbish (2)";

// What the tool says before a job: findings, refusals. JSON Lines or text.
class Preflight {
 public:
  // Only a reference to args is kept, so a Preflight must not outlive them. RunFlash keeps both
  // alive until it returns.
  explicit Preflight(const FlashArgs& args) : args_(args) {}
  // The recorder is attached after construction because the recorder's warn callback needs this
  // Preflight. Until it is attached, Refuse records nothing.
  void Keep(JobRecorder* recorder) { recorder_ = recorder; }

  // In text mode nothing is printed here. In JSON the first line of the stream carries the job's
  // arguments.
  void Start() {
    if (!args_.json) return;
    Json j;
    j["event"] = "start";
    PutText(j, "port", args_.port);
    j["mode"] = args_.mode;
    PutText(j, "image", args_.image);
    PutText(j, "loader_dir", args_.loaderDir);
    PutText(j, "lang", args_.lang);
    PutText(j, "flex", args_.flex);
    j["force"] = args_.force;
    Out().Write(JsonLine(j));
  }

  // Findings go to stdout as JSON "finding" events, or to stderr in text, led by their severity
  // such as "refused" or "damaged".
  void Show(const char* severity, const Finding& f) {
    if (args_.json) {
      Json j;
      j["event"] = "finding";
      Out().Write(JsonLine(FindingJson(severity, f, std::move(j))));
    } else {
      Err().Write(std::string("odm-flash: ") + severity + ": " + f.Text() + "\n");
    }
  }

  void Note(const std::string& text) {
    if (args_.json) {
      Json j;
      j["event"] = "warning";
      PutText(j, "text", text);
      Out().Write(JsonLine(j));
    } else {
      Err().Write("odm-flash: " + text + "\n");
    }
  }

  // The end of a job that never started; returns the exit code.
  int Refuse(const std::string& why, const char* reason, const std::string& port = "") {
    // The record is completed as refused even though no job ran. The recorder does this only if it
    // is still open.
    if (recorder_ != nullptr) recorder_->Refused(why);
    // "refused" names the stage that refused ("image_set", "library" or "port"), and
    // "port_problem" is written only when a port problem is given.
    if (args_.json) {
      Json j;
      j["event"] = "end";
      j["success"] = false;
      PutText(j, "message", why);
      j["exit_code"] = kExitRefused;
      j["refused"] = reason;
      if (!port.empty()) j["port_problem"] = port;
      j["forced"] = args_.force;
      Out().Write(JsonLine(j));
    } else {
      Err().Write("odm-flash: " + why + "\n");
    }
    return kExitRefused;
  }

 private:
  const FlashArgs& args_;
  JobRecorder* recorder_ = nullptr;
};

// The image set check; false when the job must not start.
bool SetAccepted(const FlashArgs& args, Preflight& pre, bool* forced) {
  // Refusals are printed first, then damage, then warnings, so the most serious findings lead.
  ImageSetReport report = CheckImageSet({args.image, args.loaderDir, args.lang, args.flex});
  for (const auto& f : report.refusals) pre.Show("refused", f);
  for (const auto& f : report.damage) pre.Show("damaged", f);
  for (const auto& f : report.warnings) pre.Show("warning", f);
  size_t problems = report.Problems().size();
  // With no problems the job goes on, and *forced stays false.
  if (problems == 0) return true;
  // --force cannot get past a report with notAFile set. On any refusal, *forced is left unchanged.
  if (!args.force || report.notAFile) return false;
  *forced = true;
  // For example, with 3 problems this prints "--force: flashing the image set despite its 3
  // problem(s)".
  pre.Note("--force: flashing the image set despite its " + std::to_string(problems) +
           " problem(s)");
  return true;
}

}  // namespace

// Reads logpath.ini from the library's folder. A missing or empty file gives an empty string,
// which callers take as no log. Trailing CR and LF are stripped, so a file saved with CRLF line
// ends gives the same path.
std::string LogPathOf(const std::string& libraryPath) {
  std::ifstream ini(JoinPath(DirName(libraryPath), "logpath.ini"));
  std::string line;
  if (!ini || !std::getline(ini, line)) return std::string();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

int RunFlash(const FlashArgs& args) {
  SurviveLostOutput();
  Preflight pre(args);
  pre.Start();
  // The recorder's warnings go through pre.Note, so they show up as JSON warning events or stderr
  // lines like the rest. The lambda holds pre by reference, which stays valid because both live
  // until RunFlash returns.
  JobRecorder recorder(args.records, args, args.port, args.force,
                       [&pre](const std::string& text) { pre.Note(text); });
  // From here on, every Refuse below also completes the record.
  pre.Keep(&recorder);
  bool forced = false;
  // The station's check counts only for the very files it checked; then
  // its --force is this job's.
  const bool checked =
      args.mode != 2 && !args.setChecked.empty() &&
      args.setChecked == SetFingerprint({args.image, args.loaderDir, args.lang, args.flex});
  // When the fingerprint matches, the check is skipped and --force is simply taken over. Refurbish
  // mode never uses the fingerprint, and an empty --set-checked never matches.
  if (checked) forced = args.force;
  // The files first: nothing is loaded and no port is touched for a set
  // that would be refused.
  if (args.mode != 2 && !checked && !SetAccepted(args, pre, &forced)) {
    return pre.Refuse(
        "the image set has problems (listed above); nothing was sent to the "
        "phone. Mend the set, or flash it anyway with --force.",
        "image_set");
  }
  std::string error;
  // On failure the path is empty and error says why. The FlashLibrary built from that has a null
  // flash, which carries the error into the refusal below.
  std::string libraryPath = ResolveLibraryPath(args.lib, &error);
  FlashLibrary lib =
      libraryPath.empty() ? FlashLibrary{"", nullptr, error} : LoadFlashLibrary(libraryPath);
  // A null flash covers both a library that could not be found and one that could not be loaded.
  if (lib.flash == nullptr) return pre.Refuse(lib.error, "library");
  // Held to the job's end, over the waits in which the port is closed.
  std::string claimed;
  // The claim is released only when the unique_ptr goes out of scope at return, so it covers
  // PreparePort and the whole job.
  std::unique_ptr<PortClaim> claim = ClaimPort(args.port, &claimed);
  if (!claim) return pre.Refuse(claimed, "port", PortProblemName(PortProblem::kHeld));
  // This runs before the job, so the log's start offset is taken before the library writes to it,
  // and the record keeps only this job's log.
  recorder.Library(lib.path, LogPathOf(lib.path));
  PortPlan port = PreparePort(args.port);
  // A port number of 0 means the port check failed. The check text and problem say why.
  if (port.number == 0) {
    return pre.Refuse(port.check.text, "port", PortProblemName(port.check.problem));
  }
  int code = RunFlashJob(args, lib, port, forced, recorder);
  // This does nothing when the view's Finish has already completed the record. It covers the early
  // returns of RunFlashJob: a library that did not start the job (failed) and a second Ctrl-C
  // (exit code 130, recorded as interrupted).
  recorder.End(code, "the library did not start the job");
  // The port is released only on the path where a job ran.
  ReleasePort();
  return code;
}

// The station command also uses this, so flash and station parse the set options the same way.
void AddSetOptions(CLI::App* sub, SetArgs& set) {
  sub->add_option("--loader-dir", set.loaderDir,
                  "folder of PELLAN.vdh and PELLAN_key2.vdh (not with --mode refurbish)");
  sub->add_option("--image", set.image, "main image file (not with --mode refurbish)");
  sub->add_option("--lang", set.lang, "LANGUAGE image file");
  sub->add_option("--flex", set.flex, "FLEX image file (may carry a FLEX_FS section)");
  // CLI11's CheckedTransformer turns these names into their numbers, also accepts the numbers
  // themselves, and rejects anything else.
  static const std::map<std::string, int> kModes = {{"keep", 0}, {"increase", 1}, {"refurbish", 2}};
  sub->add_option("--mode", set.mode,
                  std::string("refurbish count: ") + kModeNames + "; default keep")
      ->transform(CLI::CheckedTransformer(kModes))
      ->option_text("keep|increase|refurbish");
  sub->add_option("--lib", set.lib, "the library file (default: the one beside odm-flash)");
}

CLI::App* FlashCommand::Define(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("flash", "flash a phone through the library");
  sub->add_option("--port", args_.port,
                  "COM port number; on Linux also a device path such as /dev/ttyUSB0")
      ->required();
  AddSetOptions(sub, args_);
  sub->add_flag("--json", args_.json, "JSON Lines: one event per line (schema: docs/odm-flash.md)");
  sub->add_flag("--force", args_.force,
                "flash an image set that the check refuses (damaged records, missing sections)");
  // An empty group hides the option from the help output.
  sub->add_option("--set-checked", args_.setChecked,
                  "the fingerprint of the set as the station checked it")
      ->group("");  // the station's own; not for people
  AddRecordOptions(sub, args_.records, true, true);
  sub->footer(std::string("Example:\n  odm-flash flash --port 3 --loader-dir sw --image "
                          "sw/phone.hex --lang sw/lang.hex --mode increase\n\nBefore the job "
                          "the whole set is checked as `inspect` checks it; a damaged set is "
                          "refused unless --force. A failed job prints what its message means "
                          "and the next step (also `odm-flash explain MESSAGE`).\n\n") +
              kExitCodesHelp);
  return sub;
}

std::string FlashCommand::Check() const {
  // A port is accepted as a number that ParsePortNumber takes as nonzero, or as any text
  // containing '/', such as "3" or "/dev/ttyUSB0".
  if (ParsePortNumber(args_.port) == 0 && args_.port.find('/') == std::string::npos) {
    return "--port must be a COM port number from 1 to " + std::to_string(kMaxPortNumber) +
           ", or a device path";
  }
  // --lang and --flex are optional in every mode. Only --image and --loader-dir are demanded, and
  // only outside refurbish.
  if (args_.mode == 2) return "";  // refurbish only: no image is read
  if (args_.image.empty()) return "flash needs --image (unless --mode refurbish)";
  if (args_.loaderDir.empty()) return "flash needs --loader-dir (unless --mode refurbish)";
  return "";
}

}  // namespace odmtool
