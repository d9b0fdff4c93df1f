// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;      // empty when ProcessOptions::onOutput took the output
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> extraEnvironment;  // "NAME=value", added to the inherited one
  std::vector<std::string> unsetEnvironment;  // names removed from it
  bool stdoutIsTerminal = false;              // a pseudo-terminal instead of a file
  bool stderrIsTerminal = false;              // the same for standard error
  // Takes standard output piece by piece as it comes, instead of collecting it in out, so that
  // an output of gigabytes costs no memory.
  std::function<void(std::string_view)> onOutput{};
  // From 0 on: the user and group id the child takes before it starts the program (root only);
  // a child that cannot take them exits with status 126.
  int runAsUser = -1;
};

// Runs program with args (argv[0] is the program), standard input /dev/null, and collects
// standard output and standard error. Throws when the program cannot be started.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Why the user and group id `id` cannot reach path ("" when it can): a child takes the ids, as
// ProcessOptions::runAsUser does, and asks access(2) for `mode` (X_OK: execute a file, search a
// folder), which also needs every folder above path searchable. Root only.
std::string WhyUserCannotAccess(int id, const std::string& path, int mode);

// The program to start for running `program` as the user and group id `id` (root only) on files
// in `folder`, which that user must be able to search: program itself when that user can execute
// it, else a copy of it in folder (the build may lie inside a private 0700 folder, as in a clone
// made under `mktemp -d`). "" when neither works, with the reason in *reason.
std::string ProgramForUser(int id, const std::string& program, const std::string& folder, std::string* reason);

}  // namespace vantrel::testing
