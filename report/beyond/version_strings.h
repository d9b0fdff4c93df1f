// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "image_context.h"

namespace vantrel {

// A string of the version resource's first string table, with the place of its value's UTF-16
// code units.
struct VersionString {
  std::string key;
  std::string value;
  Place valuePlace;
};

// The first string table of the first version resource, in the file's order; empty when there is
// none. Reads like the version info block: a resource outside the file fails like any read.
std::vector<VersionString> ReadVersionStrings(const ImageContext& image);

}  // namespace vantrel
