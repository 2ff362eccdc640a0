/*
 * Parses phone-sim's arguments by hand into a CliCommand. An optional first word, serve or
 * gen-images, picks the command; after it every option is a name followed by exactly one value.
 * Each pair goes to ParseGenOption or ParseServeOption, which set the matching field through small
 * converters for numbers, version lists, delays, trickle, on/off and file bytes. --help or -h at
 * an option position ends parsing at once. After the loop, gen-images must have --out, and serving
 * needs a link folder from --dir, --wine-prefix or envPortDir.
 */
#include "cli_options.h"

#include <cstdio>
#include <cstdlib>

namespace phonesim {
namespace {

// strtoull with base 0 takes decimal, 0x hex and leading-0 octal. Empty text, trailing characters
// or a value above max are refused.
bool ToNumber(const std::string& text, uint64_t max, uint64_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || parsed > max) return false;
  *value = parsed;
  return true;
}

// static_cast<T>(-1) is the largest value of an unsigned T, so a number that would not fit the
// field is refused.
template <typename T>
bool ToField(const std::string& text, T* field) {
  uint64_t value = 0;
  if (!ToNumber(text, static_cast<uint64_t>(static_cast<T>(-1)), &value)) return false;
  *field = static_cast<T>(value);
  return true;
}

// Appends the file's bytes in 4 KiB chunks; only a failed open returns false.
bool ReadBinary(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  uint8_t buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + count);
  }
  fclose(file);
  return true;
}

// Exactly seven comma-separated numbers: a comma must follow each of the first six and none may
// follow the seventh, so "1,2,3,4,5,6" and "1,2,3,4,5,6,7,8" both fail.
bool ParseVersion(const std::string& text, EngineSettings* engine) {
  size_t start = 0;
  for (size_t i = 0; i < 7; ++i) {
    const size_t comma = text.find(',', start);
    if ((comma == std::string::npos) != (i == 6)) return false;
    if (!ToField(text.substr(start, comma - start), &engine->version[i])) return false;
    start = comma + 1;
  }
  return true;
}

// The name before '=' must be * or a request FindRequestByName knows. The number after it is the
// delay in milliseconds, stored under that name.
bool ParseDelay(const std::string& text, PhoneOptions* phone) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = text.substr(0, equals);
  if (name != "*" && FindRequestByName(name) == nullptr) return false;
  return ToField(text.substr(equals + 1), &phone->answerDelayMs[name]);
}

// "N,SECONDS": pieces of N bytes, SECONDS apart (e.g. 3,0.0001).
bool ParseTrickle(const std::string& text, PhoneOptions* phone) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos || !ToField(text.substr(0, comma), &phone->trickleBytes) ||
      phone->trickleBytes == 0) {
    return false;
  }
  const std::string gap = text.substr(comma + 1);
  char* end = nullptr;
  const double seconds = strtod(gap.c_str(), &end);
  // NaN fails the >= 0 test and the gap is capped at 10 seconds; 0.0001 then rounds to 100
  // microseconds.
  if (gap.empty() || *end != '\0' || !(seconds >= 0) || seconds > 10) return false;
  phone->trickleGapUs = static_cast<uint32_t>(seconds * 1e6 + 0.5);
  return true;
}

bool ParseOnOff(const std::string& text, bool* flag) {
  if (text != "on" && text != "off") return false;
  *flag = text == "on";
  return true;
}

// Handles one serve option by its exact name. Branches without their own return (--dir,
// --wine-prefix, --dump, --duration, and --fault once parsed) fall through to true. An unknown
// name returns false, and only --fault fills error, with FaultRule::Parse's reason.
bool ParseServeOption(const std::string& name, const std::string& value, CliCommand* c,
                      std::string* error) {
  PhoneOptions& p = c->phone;
  if (name == "--dir")
    p.linkDirs.push_back(value);
  else if (name == "--wine-prefix")
    p.linkDirs.push_back(value + "/dosdevices");
  else if (name == "--port")
    return ToField(value, &p.portNumber) && p.portNumber > 0;
  else if (name == "--mode")
    return ParseMode(value, &p.startMode);
  else if (name == "--model-id")
    return ToField(value, &p.engine.modelId);
  else if (name == "--version")
    return ParseVersion(value, &p.engine);
  else if (name == "--dload-restart-ms")
    return ToField(value, &p.engine.dloadRestartMs);
  else if (name == "--reset-restart-ms")
    return ToField(value, &p.engine.resetRestartMs);
  else if (name == "--replug-ms")
    return ToField(value, &p.replugMs);
  else if (name == "--line-rate")
    return ToField(value, &p.lineRate);
  else if (name == "--trickle")
    return ParseTrickle(value, &p);
  else if (name == "--delay")
    return ParseDelay(value, &p);
  else if (name == "--partition-table")
    return ReadBinary(value, &p.partitionTable);
  else if (name == "--refurbish-count")
    return ToField(value, &p.refurbishCount);
  else if (name == "--strict-close")
    return ParseOnOff(value, &p.engine.strictClose);
  else if (name == "--dump")
    c->dumpDir = value;
  else if (name == "--duration")
    c->durationS = atof(value.c_str());
  else if (name == "--fault") {
    FaultRule rule;
    if (!FaultRule::Parse(value, &rule, error)) return false;
    p.faults.push_back(rule);
  } else {
    return false;
  }
  return true;
}

// Accepts --seed, --out, or a size name from the table, matched exactly, and refuses anything
// else. Here --partition-table is an image size, not the serve option of the same name.
bool ParseGenOption(const std::string& name, const std::string& value, CliCommand* c) {
  ImageSetSizes& s = c->sizes;
  const struct {
    const char* name;
    size_t* field;
  } sizes[] = {{"--loader", &s.loader},
               {"--partition-table", &s.partitionTable},
               {"--qcsbl-header", &s.qcsblHeader},
               {"--qcsbl", &s.qcsbl},
               {"--oemsbl-header", &s.oemsblHeader},
               {"--oemsbl", &s.oemsbl},
               {"--amss-header", &s.amssHeader},
               {"--amss", &s.amss},
               {"--language", &s.language},
               {"--flex", &s.flex},
               {"--flex-fs", &s.flexFs}};
  if (name == "--seed") return ToField(value, &c->seed);
  if (name == "--out") {
    c->outDir = value;
    return true;
  }
  for (const auto& size : sizes) {
    if (name == size.name) return ToField(value, size.field);
  }
  return false;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, const std::string& envPortDir,
                      CliCommand* command, std::string* error) {
  *command = CliCommand{};
  size_t i = 0;
  // Only the very first argument may be the subcommand word; without it the command stays kServe.
  if (i < args.size() && (args[i] == "serve" || args[i] == "gen-images")) {
    command->kind = args[i] == "serve" ? CliCommand::Kind::kServe : CliCommand::Kind::kGenImages;
    ++i;
  }
  const bool gen = command->kind == CliCommand::Kind::kGenImages;
  // Steps two at a time, so every option must be followed by its value: "--port 3 --dir /tmp"
  // reads as two pairs.
  for (; i < args.size(); i += 2) {
    // --help returns success at once, and the arguments after it are not looked at.
    if (args[i] == "--help" || args[i] == "-h") {
      command->kind = CliCommand::Kind::kHelp;
      return true;
    }
    // A name in last position has no value, so a lone "--port" gives "--port needs a value".
    if (i + 1 >= args.size()) {
      *error = args[i] + " needs a value";
      return false;
    }
    // Cleared before each pair so a message left from an earlier option cannot pass for this one.
    // When the parser sets none, the generic "bad option NAME VALUE" is used, e.g. "bad option
    // --port 0".
    error->clear();
    const bool ok = gen ? ParseGenOption(args[i], args[i + 1], command)
                        : ParseServeOption(args[i], args[i + 1], command, error);
    if (!ok) {
      if (error->empty()) *error = "bad option " + args[i] + " " + args[i + 1];
      return false;
    }
  }
  // --out is checked only after all pairs, so it may appear anywhere among the options.
  if (gen && command->outDir.empty()) {
    *error = "gen-images needs --out DIR";
    return false;
  }
  // Link folders fall back to envPortDir only for serving, and only when no --dir or --wine-prefix
  // was given.
  if (!gen && command->phone.linkDirs.empty()) {
    if (envPortDir.empty()) {
      *error = "no --dir given and ODM_FLASH_PORT_DIR is not set";
      return false;
    }
    command->phone.linkDirs.push_back(envPortDir);
  }
  return true;
}

// Returns a string literal, so the pointer stays valid for the whole run and needs no freeing.
const char* UsageText() {
  return R"(phone-sim: a virtual HX519 phone on a pseudo-terminal.

Usage:
  phone-sim [serve] [OPTIONS]     serve as a phone until SIGINT/SIGTERM
  phone-sim gen-images --seed N --out DIR [SIZES]
  phone-sim --help

Serving publishes DIR/comN -> /dev/pts/X and prints one line
"phone-sim: serving LINK -> DEVICE" per link when ready. SIGUSR1 dumps the
state (with --dump). The host may close and reopen the port at any time.

Serve options:
  --dir DIR                publish DIR/comN (repeatable; default $ODM_FLASH_PORT_DIR)
  --wine-prefix PREFIX     publish PREFIX/dosdevices/comN (Wine's COMn)
  --port N                 port number (default 12)
  --mode diag|boot|stream  software running at start (default diag)
  --model-id ID            model ID of the hardware key (default 0x50706 KEY2;
                           0x50000 is KEY1)
  --version V1,...,V7      the seven values of the version read
  --dload-restart-ms MS    restart into the boot downloader after
                           DIAG_DLOAD_F is answered (default 1000)
  --reset-restart-ms MS    restart into DIAG after RESET is answered (default 1000)
  --replug-ms MS           time a hang-up fault leaves the phone unplugged (default 1000)
  --line-rate BPS          bytes per second on the line (115200 baud: 11520;
                           default 0, unlimited)
  --trickle N,SECONDS      every answer N bytes at a time, SECONDS between the
                           pieces (a real line: e.g. 3,0.0001)
  --delay NAME=MS          answer delay for a request (NAME or * for all)
  --fault SPEC             inject a fault (repeatable, first match wins)
  --partition-table FILE   partition table the phone holds at start (raw bytes;
                           default none: the first table sent is taken)
  --refurbish-count N      refurbish count at start (default 0)
  --strict-close on|off    a stricter loader: CLOSE refuses an OEMSBL or AMSS
                           image that ends before the end its header declares
                           (default off)
  --dump DIR               write state.json and memory files here on exit
  --duration S             stop after S seconds

Fault SPEC: NAME[@N|@N-M|@N+]=KIND[:ARG[:ARG2]]
  NAME: request name (DIAG_DLOAD_F DIAG_CONTROL_F DIAG_ZAN_CMD_F VERSION_READ
        CMD_NOP CMD_PREQ CMD_BATCHECK CMD_READ_QFUSE_MODEL_ID_REQ CMD_WRITE
        CMD_GO HELLO SECURITY_MODE PARTITION_TABLE ERASE_BLOCK OPEN_IMAGE
        STREAM_WRITE CLOSE RESET UNKNOWN) or * for any
  @N: only the N-th occurrence; @N-M: those; @N+: the N-th and later;
      none: every occurrence
  KIND: none | badfcs | split[:AT[:MS]] | late[:MS] | reject[:REASON] |
        log[:TEXT] | status[:VALUE] | code:VALUE | garbage[:N] |
        hangup[:BYTES[:MS]] | trickle[:N[:US]]
  Example: --fault STREAM_WRITE@3=badfcs --fault CMD_NOP@1-4=reject:7

gen-images SIZES (bytes): --loader --partition-table --qcsbl-header --qcsbl
  --oemsbl-header --oemsbl --amss-header --amss --language --flex --flex-fs
)";
}

}  // namespace phonesim
