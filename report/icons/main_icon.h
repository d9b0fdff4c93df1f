// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image_context.h"

namespace vantrel {

// The icon Explorer shows for the file: the first RT_GROUP_ICON in the resource directory's
// order, and of its images (those an RT_ICON of their id holds) the largest, ties going to the
// greater bit depth, then to the first listed.
struct MainIcon {
  std::uint64_t offset = 0;  // the image's bytes in the file
  std::uint64_t size = 0;
  std::string md5;  // of those bytes
  std::string dhash;  // DifferenceHashText of the decoded image; empty when it could not be decoded
  std::string error;  // why not
};

// Empty when the file has no such icon, or its bytes cannot be read; read tolerantly, as the
// icons block reports what it cannot read.
std::optional<MainIcon> FindMainIcon(const ImageContext& image);

}  // namespace vantrel
