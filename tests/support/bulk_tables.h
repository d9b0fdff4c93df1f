// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small files whose tables describe far more than their size: each names a table many times over,
// as files built to swamp a tool's output do.

#include <cstdint>
#include <vector>

#include "pe_builder.h"

namespace vantrel::testing {

// The RVA of the one section of these images, whose raw data the tables fill.
inline constexpr std::uint32_t kBulkTableRva = 0x1000;

// A PE32 whose import descriptors all read one thunk array: descriptors x thunks imports from a
// file of about 20 x descriptors + 4 x thunks bytes, each thunk naming the one function, whose
// name has nameLength characters. The thunk array lies at kBulkTableRva + 16.
PeImage SharedThunkImports(std::uint32_t descriptors, std::uint32_t thunks, std::uint32_t nameLength = 1);

// A PE32 whose bound import directory holds one entry with that many forwarder references, every
// one naming the same module name of nameLength bytes: forwarders x nameLength bytes of names.
PeImage LongBoundForwarders(std::uint16_t forwarders, std::uint32_t nameLength);

}  // namespace vantrel::testing
