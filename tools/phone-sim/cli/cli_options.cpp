// phone-sim's options by CLI11. Every value goes through a converter of its
// own (fault rules, version lists, delays, on/off), so that a bad one is a
// usage error naming its option; then the ports and link folders are settled.
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace phonesim {
namespace {

// Printed by CLI::App as the description at the top of the help text; the raw string keeps its
// line breaks exactly as written.
const char kDescription[] = R"(phone-sim: a virtual HX519 phone on a pseudo-terminal.

Serving publishes DIR/comN -> /dev/pts/X and prints one line
"phone-sim: serving LINK -> DEVICE" per link when ready, and serves until
SIGINT or SIGTERM. SIGUSR1 dumps the state (with --dump). The host may close
and reopen the port at any time. "serve" may be left out.)";

// AddServeOptions sets this as the footer of the serve help, on both the top-level app and the
// serve subcommand. The syntax it states is checked by FaultRule::Parse, not here.
const char kFaultHelp[] = R"(Fault SPEC: NAME[@N|@N-M|@N+]=KIND[:ARG[:ARG2]]
  NAME: request name (DIAG_DLOAD_F DIAG_CONTROL_F DIAG_ZAN_CMD_F VERSION_READ
        CMD_NOP CMD_PREQ CMD_BATCHECK CMD_READ_QFUSE_MODEL_ID_REQ CMD_WRITE
        CMD_GO HELLO SECURITY_MODE PARTITION_TABLE ERASE_BLOCK OPEN_IMAGE
        STREAM_WRITE CLOSE RESET UNKNOWN) or * for any
  @N: only the N-th occurrence; @N-M: those; @N+: the N-th and later;
      none: every occurrence
  KIND: none | badfcs | split[:AT[:MS]] | late[:MS] | slow[:MS] |
        reject[:REASON] | log[:TEXT] | status[:VALUE] | code:VALUE |
        garbage[:N] | hangup[:BYTES[:MS]] | trickle[:N[:US]]
        late: the answer MS later, later requests answered meanwhile;
        slow: the answer MS later, the phone busy meanwhile (answers in order)

Examples:
  phone-sim --dir /tmp/ports --port 12 --dump /tmp/phone-state
  phone-sim --port 12 --fault STREAM_WRITE@3=badfcs --fault CMD_NOP@1-4=reject:7
  phone-sim --port 3 --phones 4 --new-phone 2000
  phone-sim gen-images --seed 1 --out /tmp/images --amss 200000)";

// strtoull with base 0 accepts decimal, 0x-prefixed hex and leading-0 octal, so "010" reads as 8.
// The call is refused on trailing characters such as "12x", on a value above max, or on a leading
// minus, which strtoull would otherwise turn into a huge unsigned value.
bool ToNumber(const std::string& text, uint64_t max, uint64_t* value) {
  char* end = nullptr;
  const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  // The empty test is needed because strtoull on "" leaves end at the terminator, so without it an
  // empty value would read as 0.
  if (text.empty() || *end != '\0' || parsed > max || text[0] == '-') return false;
  *value = parsed;
  return true;
}

// Bounds the number by the field's own range. For an unsigned T, static_cast<T>(-1) is its largest
// value, 4294967295 for uint32_t, so "4294967296" is refused rather than truncated.
template <typename T>
bool ToField(const std::string& text, T* field) {
  uint64_t value = 0;
  if (!ToNumber(text, static_cast<uint64_t>(static_cast<T>(-1)), &value)) return false;
  *field = static_cast<T>(value);
  return true;
}

// Appends the whole file to bytes in 4 KiB reads. It returns false only when fopen fails; an empty
// file adds nothing and still succeeds.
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

// Takes exactly seven comma-separated numbers into engine->version. Each of the first six must be
// followed by a comma and the seventh must not be, so "1,2,3,4,5,6,7" passes while six values or
// eight are refused. On the last pass find returns npos, and substr(start, npos - start) takes the
// rest of the text.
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

// NAME=MS, where NAME must be * or a request known to FindRequestByName. The delay is stored under
// that exact text in answerDelayMs, so "*=50" and "CMD_NOP=20" make two separate entries.
bool ParseDelay(const std::string& text, PhoneOptions* phone) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = text.substr(0, equals);
  if (name != "*" && FindRequestByName(name) == nullptr) return false;
  return ToField(text.substr(equals + 1), &phone->answerDelayMs[name]);
}

// "N,SECONDS": pieces of N bytes, SECONDS apart (e.g. 3,0.0001).
bool ParseTrickle(const std::string& text, PhoneOptions* phone) {
  // Splits at the first comma; a missing comma and a byte count of zero are both refused.
  const size_t comma = text.find(',');
  if (comma == std::string::npos || !ToField(text.substr(0, comma), &phone->trickleBytes) ||
      phone->trickleBytes == 0) {
    return false;
  }
  const std::string gap = text.substr(comma + 1);
  char* end = nullptr;
  const double seconds = strtod(gap.c_str(), &end);
  // !(seconds >= 0) also refuses NaN. The 10-second cap keeps the microsecond count at most
  // 10,000,000, well inside uint32_t.
  if (gap.empty() || *end != '\0' || !(seconds >= 0) || seconds > 10) return false;
  // Rounds to the nearest microsecond: 0.0001 s gives 100.5, which is stored as 100.
  phone->trickleGapUs = static_cast<uint32_t>(seconds * 1e6 + 0.5);
  return true;
}

// Only lowercase "on" and "off" are accepted; any other text leaves flag unchanged.
bool ParseOnOff(const std::string& text, bool* flag) {
  if (text != "on" && text != "off") return false;
  *flag = text == "on";
  return true;
}

using Convert = std::function<bool(const std::string&)>;

// An option whose every value goes through convert; a value it refuses is
// a usage error naming the option and the value.
CLI::Option* Add(CLI::App* app, const std::string& name, const std::string& type,
                 const std::string& help, Convert convert, bool repeatable = false) {
  CLI::Option* option;
  // A repeatable option takes a vector so that every occurrence reaches the callback.
  // allow_extra_args(false) makes each occurrence take one value, so in "--dir a b" the b is not
  // swallowed as a second folder.
  if (repeatable) {
    option = app->add_option_function<std::vector<std::string>>(
        name,
        [name, convert](const std::vector<std::string>& values) {
          for (const std::string& v : values) {
            // ValidationError is a CLI::ParseError, which ParseCommandLine catches and turns into
            // its error text.
            if (!convert(v)) throw CLI::ValidationError(name, "bad value '" + v + "'");
          }
        },
        help);
    option->allow_extra_args(false);
  } else {
    option = app->add_option_function<std::string>(
        name,
        [name, convert](const std::string& v) {
          if (!convert(v)) throw CLI::ValidationError(name, "bad value '" + v + "'");
        },
        help);
  }
  // type_name sets the placeholder shown after the option in help, such as NAME=MS.
  return option->type_name(type);
}

// Adapter for plain numeric options. The value goes through ToField, so a number outside the
// field's range is refused and the error names the option.
template <typename T>
Convert Number(T* field) {
  return [field](const std::string& v) { return ToField(v, field); };
}

// Registers the serve options, all writing into *c. It runs twice, on the top-level app and on the
// serve subcommand, both bound to the same command and faultError, so an option given either way
// lands in the same field.
void AddServeOptions(CLI::App* app, CliCommand* c, std::string* faultError) {
  PhoneOptions& p = c->phone;
  // keep builds converters that append each value plus suffix and never refuse one. --dir and
  // --wine-prefix share linkDirs, so folders of both kinds are kept in command-line order.
  auto keep = [](std::vector<std::string>* list, const std::string& suffix) {
    return [list, suffix](const std::string& v) {
      list->push_back(v + suffix);
      return true;
    };
  };
  Add(app, "--dir", "DIR", "publish DIR/comN (repeatable; default $ODM_FLASH_PORT_DIR)",
      keep(&p.linkDirs, ""), true);
  Add(app, "--wine-prefix", "PREFIX", "publish PREFIX/dosdevices/comN (Wine's COMn)",
      keep(&p.linkDirs, "/dosdevices"), true);
  Add(
      app, "--port", "N", "port number (default 12); repeatable: one phone on each port",
      [c](const std::string& v) {
        int number = 0;
        // A value that fails ToField, or is not positive, still appends 0. The converter then
        // returns false, which stops the parse with an error naming --port.
        c->ports.push_back(ToField(v, &number) && number > 0 ? number : 0);
        return number > 0;
      },
      true);
  Add(app, "--phones", "N", "N phones, on the ports from --port up (default 1)",
      Number(&c->phones));
  Add(app, "--new-phone", "MS",
      "after the last request of a job (see --new-phone-after) the phone vanishes and a new "
      "one appears MS later (a bench's replug cycle; default 0, off)",
      Number(&p.newPhoneMs));
  Add(app, "--new-phone-after", "NAME",
      "the request that ends a job (default DIAG_ZAN_CMD_F; RESET for jobs that keep the "
      "count)",
      [&p](const std::string& v) {
        // The name is stored before it is checked; an unknown name makes the converter return
        // false, so parsing fails.
        p.newPhoneAfter = v;
        return FindRequestByName(v) != nullptr;
      });
  Add(app, "--mode", "diag|boot|stream", "software running at start (default diag)",
      [&p](const std::string& v) { return ParseMode(v, &p.startMode); });
  Add(app, "--model-id", "ID",
      "model ID of the hardware key (default 0x50706 KEY2; 0x50000 is KEY1)",
      Number(&p.engine.modelId));
  Add(app, "--version", "V1,...,V7", "the seven values of the version read",
      [&p](const std::string& v) { return ParseVersion(v, &p.engine); });
  Add(app, "--dload-restart-ms", "MS",
      "restart into the boot downloader after DIAG_DLOAD_F is answered (default 1000)",
      Number(&p.engine.dloadRestartMs));
  Add(app, "--reset-restart-ms", "MS", "restart into DIAG after RESET is answered (default 1000)",
      Number(&p.engine.resetRestartMs));
  Add(app, "--replug-ms", "MS", "time a hang-up fault leaves the phone unplugged (default 1000)",
      Number(&p.replugMs));
  Add(app, "--line-rate", "BPS",
      "bytes per second on the line (115200 baud: 11520; default 0, unlimited)",
      Number(&p.lineRate));
  Add(app, "--trickle", "N,SECONDS",
      "every answer N bytes at a time, SECONDS between the pieces (a real line: e.g. "
      "3,0.0001)",
      [&p](const std::string& v) { return ParseTrickle(v, &p); });
  Add(
      app, "--delay", "NAME=MS", "answer delay for a request (NAME or * for all; repeatable)",
      [&p](const std::string& v) { return ParseDelay(v, &p); }, true);
  Add(
      app, "--fault", "SPEC", "inject a fault (repeatable, first match wins; syntax below)",
      [&p, faultError](const std::string& v) {
        FaultRule rule;
        // FaultRule::Parse writes its reason into faultError, which ParseCommandLine appends to
        // CLI11's message. Accepted rules are pushed in command-line order.
        if (!FaultRule::Parse(v, &rule, faultError)) return false;
        p.faults.push_back(rule);
        return true;
      },
      true);
  Add(app, "--partition-table", "FILE",
      "partition table the phone holds at start (raw bytes; default none: the first table sent "
      "is taken)",
      [&p](const std::string& v) { return ReadBinary(v, &p.partitionTable); });
  Add(app, "--refurbish-count", "N", "refurbish count at start (default 0)",
      Number(&p.refurbishCount));
  Add(app, "--strict-close", "on|off",
      "a stricter loader: CLOSE refuses an OEMSBL or AMSS image that ends before the end its "
      "header declares (default off)",
      [&p](const std::string& v) { return ParseOnOff(v, &p.engine.strictClose); });
  Add(app, "--dump", "DIR", "write state.json and memory files here on exit and on SIGUSR1",
      [c](const std::string& v) {
        c->dumpDir = v;
        return true;
      });
  Add(app, "--duration", "S", "stop after S seconds", [c](const std::string& v) {
    // strtod lets fractions such as 1.5 through. Empty text, trailing text, negatives and NaN fail
    // the checks below, while 0 is accepted.
    char* end = nullptr;
    c->durationS = strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0' && c->durationS >= 0;
  });
  app->footer(kFaultHelp);
}

void AddGenOptions(CLI::App* app, CliCommand* c) {
  ImageSetSizes& s = c->sizes;
  Add(app, "--seed", "N", "seed of the generator (same seed and sizes, same bytes)",
      Number(&c->seed));
  // --out is required, so gen-images without it fails inside CLI11's parse.
  app->add_option("--out", c->outDir, "folder to write the set into")->required()->type_name("DIR");
  // Each size option pairs its name with the ImageSetSizes field it writes, so a new size needs
  // only one row here.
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
  for (const auto& size : sizes) {
    // size.name + 2 skips the leading "--", so --amss gets the help "size of the amss data".
    Add(app, size.name, "BYTES", std::string("size of the ") + (size.name + 2) + " data",
        Number(size.field));
  }
  app->footer("Example:\n  phone-sim gen-images --seed 1 --out /tmp/images --amss 200000");
}

// Turns --port and --phones into the final port list. --phones must be from 1 to 64, and with no
// --port the default phone.portNumber is the single start. With --phones above 1, ports count up
// from one port, so --port 3 --phones 4 gives 3,4,5,6; several --port together with such a
// --phones is refused. The first port is copied back into phone.portNumber.
bool ResolvePorts(CliCommand* c, std::string* error) {
  if (c->phones == 0 || c->phones > 64) {
    *error = "--phones must be from 1 to 64";
    return false;
  }
  if (c->ports.empty()) c->ports.push_back(c->phone.portNumber);
  if (c->phones > 1) {
    if (c->ports.size() > 1) {
      *error = "--phones counts from one --port; give either several --port or --phones";
      return false;
    }
    for (unsigned i = 1; i < c->phones; ++i)
      c->ports.push_back(c->ports.front() + static_cast<int>(i));
  }
  // Pairwise comparison, quadratic in the port count; it catches repeats such as --port 5 --port
  // 5, and overlaps from counting upward.
  for (size_t i = 0; i < c->ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (c->ports[i] == c->ports[j]) {
        *error = "port " + std::to_string(c->ports[i]) + " given twice";
        return false;
      }
    }
  }
  c->phone.portNumber = c->ports.front();
  return true;
}

}  // namespace

// Builds a fresh CLI11 app on each call, so repeated calls in tests start from the defaults. Serve
// options exist both at the top level and under serve, which lets "serve" be omitted;
// require_subcommand(0, 1) allows no subcommand or one.
bool ParseCommandLine(const std::vector<std::string>& args, const std::string& envPortDir,
                      CliCommand* command, std::string* error) {
  *command = CliCommand{};
  std::string faultError;
  CLI::App app(kDescription, "phone-sim");
  // Widens the help's option column to 30 characters so the placeholders fit beside their text.
  app.get_formatter()->column_width(30);
  AddServeOptions(&app, command, &faultError);
  CLI::App* serve = app.add_subcommand("serve", "serve as a phone (the default)");
  AddServeOptions(serve, command, &faultError);
  CLI::App* gen = app.add_subcommand("gen-images", "write a sample image set");
  AddGenOptions(gen, command);
  app.require_subcommand(0, 1);
  // CLI11's parse overload that takes a vector expects the arguments in reverse order, last one
  // first, so args is reversed here.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    command->kind = CliCommand::Kind::kHelp;
    // Help succeeds with kind kHelp and the text of app.help(); no port or link-folder checks run.
    command->helpText = app.help();
    return true;
  } catch (const CLI::ParseError& e) {
    *error = faultError.empty() ? e.what() : std::string(e.what()) + ": " + faultError;
    return false;
  }
  // gen-images serves no phone, so it skips port resolution and the link-folder check.
  if (gen->parsed()) {
    command->kind = CliCommand::Kind::kGenImages;
    return true;
  }
  if (!ResolvePorts(command, error)) return false;
  // Falls back to envPortDir only when neither --dir nor --wine-prefix gave a folder.
  if (command->phone.linkDirs.empty()) {
    if (envPortDir.empty()) {
      *error = "no --dir given and ODM_FLASH_PORT_DIR is not set";
      return false;
    }
    command->phone.linkDirs.push_back(envPortDir);
  }
  return true;
}

}  // namespace phonesim
