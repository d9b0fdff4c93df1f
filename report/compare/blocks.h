// SPDX-License-Identifier: Apache-2.0
#pragma once

// The blocks of a report by name, in the report's order, and what --only selects.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::compare {

// The rank of a block in the report's order; unknown blocks come after every known one.
std::size_t BlockRank(std::string_view block);

// Whether a top-level field of this key, in this block, is compared under --only.
bool Selected(const std::vector<std::string>& only, std::string_view key, std::string_view block);

}  // namespace vantrel::compare
