// What a benchmark program prints. By default, its text for a reader. With
// --json, one JSON object of its figures on stdout, for scripts to read by
// key (a figure that moved in the text cannot then be misread or silently
// lost), and the same text on stderr, so that whoever runs it still sees the
// progress of a run that takes minutes.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace bench {

class Output {
 public:
  Output(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--json") == 0) json_ = true;
    }
  }

  // The text, flushed at once: a line is progress that should show now.
  __attribute__((format(printf, 2, 3))) void Text(const char* format, ...) {
    std::FILE* to = json_ ? stderr : stdout;
    va_list args;
    va_start(args, format);
    std::vfprintf(to, format, args);
    va_end(args);
    std::fflush(to);
  }

  // The figures; only printed with --json, by Finish.
  nlohmann::json& Figures() { return figures_; }

  void Finish() {
    if (json_) std::printf("%s\n", figures_.dump(2).c_str());
  }

 private:
  bool json_ = false;
  nlohmann::json figures_ = nlohmann::json::object();
};

}  // namespace bench
