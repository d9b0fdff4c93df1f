// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

namespace vantrel::cli {

struct ExtractSettings {
  std::string path;                  // the file read
  std::string field;                 // the --fields path of what is written
  std::optional<std::string> output;  // -o OUT; standard output without it
  bool escapedErrors = false;
};

// vantrel-report --extract PATH [-o OUT] FILE: the bytes that PATH names in FILE, to OUT or to
// standard output (never a terminal). For a field, its bytes; for a row whose data lies elsewhere,
// that data: resources[N] the leaf's data, sections[N] the section's raw data, certificate_table[N]
// the certificate (the PKCS #7 signature, without its 8-byte header). Returns the exit status: 0,
// 2 the file cannot be read or PATH names no byte of it, 3 PATH names nothing, 64 standard output
// is a terminal and no OUT is given, or OUT is FILE itself.
int RunExtractCommand(const ExtractSettings& settings);

}  // namespace vantrel::cli
