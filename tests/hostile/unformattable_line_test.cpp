// SPDX-License-Identifier: Apache-2.0
// A line that printf cannot produce raises the analysis error instead of becoming an empty line.
// A name of over INT_MAX bytes (in a file of more than 2 GiB) is such a case; a wide character
// that the C locale cannot convert makes printf fail the same way without writing 2 GiB first.

#include <gtest/gtest.h>

#include <stdexcept>

#include "line.h"

namespace vantrel {
namespace {

TEST(UnformattableLine, IsAnErrorNotAnEmptyLine) {
  const wchar_t unconvertible[] = {static_cast<wchar_t>(0xD800), 0};
  Line line;
  EXPECT_THROW(line.format("%ls", unconvertible), std::length_error);
}

}  // namespace
}  // namespace vantrel
