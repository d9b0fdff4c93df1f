// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "named.h"

namespace vantrel {

// The names of the flags set in value, joined by " | ", in the table's order: the text report
// lists them one per line, and eachLine is called once for each of those lines.
template <typename EachLine>
std::string SetFlagNames(std::uint32_t value, std::span<const Named> flags, EachLine&& eachLine) {
  std::string names;
  for (const Named& flag : flags) {
    if ((value & flag.value) == 0) continue;
    eachLine();
    if (!names.empty()) names.append(" | ");
    names.append(flag.text);
  }
  return names;
}

}  // namespace vantrel
