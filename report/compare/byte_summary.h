// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bytes that differ between two files, in runs, each named by the fields whose places cover
// it.

#include <cstdint>
#include <string>
#include <vector>

#include "compare.h"
#include "document.h"
#include "tree_walk.h"

namespace vantrel::compare {

struct ByteRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// The runs of differing bytes over the shorter length, and the longer file's rest as a last range
// of its own. Reads both files in chunks; false with reason when either cannot be read.
bool DifferingRanges(const std::string& before, const std::string& after, std::vector<ByteRange>& ranges,
                     std::uint64_t& beforeSize, std::uint64_t& afterSize, std::string& reason);

// Names the ranges' bytes by field and leaves out those covered only by ignored fields, and with
// --only those that no selected block's field covers.
void SummarizeBytes(const Document& before, const Document& after, const std::vector<ByteRange>& ranges,
                    const IgnoredFields* ignored, const std::vector<std::string>& only, ByteSummary& summary);

}  // namespace vantrel::compare
