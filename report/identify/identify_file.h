// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "analyze_file.h"
#include "identification.h"

namespace vantrel {

struct FileIdentification {
  // Analysed, NotPe (no findings), ReadError (message says why) or AnalysisError (the file
  // changed while it was read).
  AnalysisOutcome::Kind kind = AnalysisOutcome::Kind::Analysed;
  std::string message;
  Identification identification;
};

// Maps the file read-only and identifies it, reading only the regions the rules name.
FileIdentification IdentifyFile(const std::string& path);

}  // namespace vantrel
