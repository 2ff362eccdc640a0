// Runs a shell command and captures its standard output and exit status.
#ifndef ODM_TESTS_SUPPORT_RUN_H
#define ODM_TESTS_SUPPORT_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct RunResult {
  int status = -1;  // exit code, or -1 when the command did not exit normally
  std::string output;
};

inline RunResult RunCommand(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.output.append(buffer, n);
  }
  int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// Single-quotes a word for the shell.
inline std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

#endif  // ODM_TESTS_SUPPORT_RUN_H
