// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "pe_builder.h"

namespace vantrel::testing {

// A small image that touches every report block: named, ordinal-only and bound imports, a library
// without a lookup table, and named, unnamed, empty and forwarded exports. The golden reports in
// the tests describe it line by line, so change it only together with them.
PeBuilder RichFixture(Layout layout);

}  // namespace vantrel::testing
