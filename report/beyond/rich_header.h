// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "byte_view.h"

namespace vantrel {

struct RichHeader {
  std::uint64_t start;  // the "DanS" marker
  std::uint64_t end;    // the "Rich" marker; the key follows it
  std::uint32_t key;
};

// The linker writes the header between the DOS header and the PE header, DWORD-aligned: "DanS",
// three zero DWORDs and the (comp id, count) pairs, all XORed with the key, then "Rich" and the
// key in the clear. Without the end marker, or without a start marker that the key decodes, the
// image has no Rich header.
std::optional<RichHeader> FindRichHeader(const ByteView& view);

}  // namespace vantrel
