// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "file_pass.h"
#include "report_printer.h"

namespace vantrel {

// Which of a region's measures a block gives beside its digests.
enum class RegionMeasure { Chi2, Entropy };

// A region's digests and its measure as values only the structured outputs show, each with the
// region's place: "md5" (where the pass made one), "sha256", and "chi2" or "entropy".
void DescribeRegionDigests(ReportPrinter& out, const FilePass::Region& region, RegionMeasure measure);

}  // namespace vantrel
