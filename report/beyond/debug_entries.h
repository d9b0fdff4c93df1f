// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "image_context.h"

namespace vantrel {

// The flags of the image's first EX_DLLCHARACTERISTICS debug entry (CET_COMPAT and its kin),
// empty when the debug directory has no such entry or the entry has no data in the file. Read
// through the checked reader like every field, so that a block judging the image needs nothing
// from what the debug directory block printed.
std::optional<std::uint32_t> ReadExDllCharacteristics(const ImageContext& image);

inline constexpr std::uint32_t kExDllCetCompat = 0x1;

}  // namespace vantrel
