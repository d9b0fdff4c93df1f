#pragma once

#include <string>
#include <vector>

namespace vantrel::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> extraEnvironment;  // "NAME=value", added to the inherited one
  std::vector<std::string> unsetEnvironment;  // names removed from it
  bool stdoutIsTerminal = false;              // a pseudo-terminal instead of a file
};

// Runs program with args (argv[0] is the program), standard input /dev/null, and collects
// standard output and standard error.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

}  // namespace vantrel::testing
