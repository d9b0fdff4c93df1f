// SPDX-License-Identifier: Apache-2.0
#pragma once

// The report's fields that name code: the entry point, an export's function, a TLS callback and
// the load config's guard functions. Their values are read again from the file's bytes at the
// field's place, so that a line of the report leads to the instructions it names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address_map.h"
#include "place.h"

namespace vantrel {

struct ReportField {
  std::string path;  // as the structure index spells it: "export_details[3].rva"
  Place place;
};

struct CodeTarget {
  std::string path;
  std::uint32_t rva = 0;
};

// The code named by the fields of one report line, whose RVA has bytes in a section of the file.
// An export forwarded to another DLL names no code here. A guard function pointer's field holds
// the VA of a pointer: the function is the one that pointer holds in the file. The reads are
// guarded; the caller must not hold another BusGuard.
std::vector<CodeTarget> CodeTargetsOf(const std::vector<ReportField>& fields, std::span<const std::uint8_t> bytes,
                                      const AddressMap& map);

}  // namespace vantrel
