// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace vantrel::bench {

// A 100 MB file made once per process, like an image's data: random bytes (as compressed or
// encrypted data holds) with stretches of ASCII and UTF-16LE text and of zeros between them, at
// every alignment. Written from a fast generator in pieces: it never lies in memory whole.
const std::string& StringsFile();

}  // namespace vantrel::bench
