// Where the tool's text goes. A reader that went away (a closed pipe, a
// terminal that was hung up) must not end a running job: after the first
// write that fails, the stream is given up and nothing more is written to
// it, while the job goes on to its end and its exit code.
#ifndef ODM_FLASH_TOOL_OUTPUT_H
#define ODM_FLASH_TOOL_OUTPUT_H

#include <cstdio>
#include <string>

namespace odmtool {

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  // Writes and flushes; nothing once a write has failed.
  void Write(const std::string& text);
  bool Lost() const { return lost_; }
  std::FILE* File() const { return file_; }

 private:
  std::FILE* file_;
  bool lost_ = false;
};

Output& Out();  // stdout
Output& Err();  // stderr

// From now on a lost reader costs the tool only its output: SIGPIPE and
// SIGHUP no longer end the process (POSIX; nothing to do on Windows).
void SurviveLostOutput();

}  // namespace odmtool

#endif  // ODM_FLASH_TOOL_OUTPUT_H
