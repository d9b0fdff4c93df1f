// SPDX-License-Identifier: Apache-2.0
#pragma once

// Large PE files for the hostile tests. Headers come from the test-side builder; the bulk of each
// file is written in chunks straight to disk, not built in memory.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostile_support.h"
#include "pe_builder.h"

namespace vantrel::hostile {

// The sanitized build walks the same structures over less of them: the full sizes cost minutes
// there and prove nothing more.
#ifdef VANTREL_SANITIZED
inline constexpr std::uint64_t kWalkBulk = 2 << 20;
inline constexpr std::uint32_t kFunctions = 1'000'000;
#else
inline constexpr std::uint64_t kWalkBulk = 16 << 20;
inline constexpr std::uint32_t kFunctions = 25'000'000;  // 25 million elements, a 100 MB file
#endif

inline constexpr std::uint32_t kBulkRva = 0x10000;
inline constexpr std::uint32_t kBulkRaw = 0x1000;

// An image whose ".bulk" section is placed by hand at kBulkRva / kBulkRaw and claims bulkSize
// bytes of raw data, of which only bulkStart is in the image; WriteWithBulk adds the rest.
testing::PeImage BulkImage(testing::PeBuilder builder, std::uint64_t bulkSize,
                           std::vector<std::uint8_t> bulkStart = {});

// Writes the image, then repeats pattern from the end of the image up to kBulkRaw + bulkSize.
std::string WriteWithBulk(const TempDir& dir, const std::string& name, const testing::PeImage& image,
                          const std::vector<std::uint8_t>& pattern, std::uint64_t bulkSize);

std::vector<std::uint8_t> Le32(std::initializer_list<std::uint32_t> values);

// A DLL whose export address table holds kFunctions non-zero elements and no names.
std::string WriteManyExports(const TempDir& dir);

}  // namespace vantrel::hostile
