// Running a shell command line made by a test (its own programs and
// temporary paths only) and collecting its standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tillbase::testsupport {

struct CommandResult {
  int status = -1;  // the exit code; -1 when it did not run or ended by a signal
  std::string out;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The standard output alone.
inline std::string CommandOutput(const std::string& command) { return RunCommand(command).out; }

}  // namespace tillbase::testsupport
