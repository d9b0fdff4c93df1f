// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace vantrel {

// A value and the text the report shows for it. Tables of these keep a mapping visible at a
// glance; their order is the order of the report's lines.
struct Named {
  std::uint32_t value;
  const char* text;
};

// The text of the entry equal to value, or "" when there is none.
inline const char* NameOf(std::span<const Named> table, std::uint32_t value) {
  for (const Named& entry : table)
    if (entry.value == value) return entry.text;
  return "";
}

}  // namespace vantrel
