// SPDX-License-Identifier: Apache-2.0
#include <csignal>

#include "report_command.h"

int main(int argc, char** argv) {
  // A closed pipe is seen as EPIPE by the writer, which then ends the program quietly.
  std::signal(SIGPIPE, SIG_IGN);
  return vantrel::cli::RunReportCommand(argc, argv);
}
