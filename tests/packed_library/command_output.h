// Output and exit code of a shell command, for the tests that run tools on the build.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandResult {
  std::string output;  // standard output only, unless the command redirects 2>&1
  int exitCode;        // -1 when the command could not be run or did not exit normally
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result{"", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
