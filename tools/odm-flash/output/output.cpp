// The tool's text output, which outlives a reader that went away.
#include "output/output.h"

namespace odmtool {

void Output::Write(const std::string& text) {
  if (lost_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    lost_ = true;
    std::clearerr(file_);
  }
}

Output& Out() {
  static Output out(stdout);
  return out;
}

Output& Err() {
  static Output err(stderr);
  return err;
}

}  // namespace odmtool
