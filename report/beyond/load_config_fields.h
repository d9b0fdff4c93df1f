// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "image_context.h"

namespace vantrel {

// The load config fields that other blocks judge the image by.
enum class LoadConfigField { SecurityCookie, SEHandlerTable, SEHandlerCount, GuardFlags };

// The field's value in the image's load config directory, read through the same table of fields
// as the Load Config block; empty when the image has no load config or its Size does not reach
// the end of the field.
std::optional<std::uint64_t> ReadLoadConfigField(const ImageContext& image, LoadConfigField field);

inline constexpr std::uint32_t kGuardCfInstrumented = 0x100;

}  // namespace vantrel
