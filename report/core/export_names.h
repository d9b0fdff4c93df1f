// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "address_map.h"

namespace vantrel {

struct ExportName {
  std::string name;  // bytes of the file, as stored
  std::uint32_t rva = 0;
};

// More names than any real image exports; a hostile table stops here.
inline constexpr std::size_t kExportNamesLimit = 1 << 20;

// The named exports of the image in the order of its name pointer table, each with the RVA of the
// function its ordinal refers to. The tables are found as the loader maps the image (map); a name
// or function that cannot be read is left out, and reading stops where the tables leave the file.
std::vector<ExportName> ReadExportNames(std::span<const std::uint8_t> bytes, const AddressMap& map,
                                        std::size_t limit = kExportNamesLimit);

}  // namespace vantrel
