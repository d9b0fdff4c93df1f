// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

#include "image_context.h"

namespace vantrel {

// How the loader finds a directory: every one by its RVA (an RVA of zero is no directory), and
// then either whatever its Size says, or only as far as its Size reaches. docs/loader.md gives
// each directory's rule and where it comes from.
enum class SizeRule {
  Ignored,  // read by the RVA alone: a Size of 0 does not make the directory absent
  Bounds,   // a Size of 0 is no directory, and the reading stays within the Size
  Unread,   // no block reads it
};

struct DirectoryRule {
  Directory directory;
  const char* name;  // as the anomalies name it: "TLS directory"
  SizeRule size;
  // The fixed part the loader reads at the RVA, for each layout (PE32, PE32+); 0 when none.
  std::uint32_t fixedSize[2];
};

std::span<const DirectoryRule> DirectoryRules();
const DirectoryRule& RuleOf(Directory which);

// Whether the loader reads the directory at all: the one test of every block that reads it, so
// that two blocks never disagree on whether a structure exists.
bool LoaderReads(const ImageContext& image, Directory which);

// Whether the loader reads the directory although its own Size says there is less (or nothing)
// to read: a Size of 0, or one below the fixed part that the loader reads.
bool SizeIgnored(const ImageContext& image, Directory which);

}  // namespace vantrel
