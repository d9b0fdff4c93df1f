// SPDX-License-Identifier: Apache-2.0
#pragma once

// Walks two documents side by side and lists their differences, block by block in the report's
// order.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "build_noise.h"
#include "compare.h"
#include "document.h"
#include "matching.h"

namespace vantrel::compare {

// The fields whose differences were left out as build noise, by side: their bytes are left out
// of the byte summary too. A scope stands for its whole subtree.
struct IgnoredFields {
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after;
};

// The differences may take up to budget bytes of memory; past it the walk ends with
// DifferencesPassTheirBound.
void ListDifferences(const Document& before, const Document& after, const Matcher& matcher, const BuildNoise* noise,
                     const std::vector<std::string>& only, std::vector<Difference>& differences,
                     IgnoredFields& ignored, std::uint64_t budget);

class DifferencesPassTheirBound : public std::exception {
 public:
  const char* what() const noexcept override { return "the differences pass their bound"; }
};

// The memory a difference holds: itself and its texts.
std::uint64_t MemoryOf(const Difference& difference);

}  // namespace vantrel::compare
