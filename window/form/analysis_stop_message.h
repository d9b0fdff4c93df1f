// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include "analyze_file.h"

namespace vantrel {

// What the status bar tells after an analysis that ended in its failure path: the block it was
// reading and where, or that the report reached its capacity. Empty for any other outcome.
QString AnalysisStopMessage(const AnalysisOutcome& outcome);

}  // namespace vantrel
