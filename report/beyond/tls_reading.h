// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "image_context.h"

namespace vantrel {

// The TLS directory as the loader finds it, for the TLS block and for every block that judges
// it: its file offset, or empty when the image has none. A directory at an RVA that no file
// byte backs fails through the reader.
std::optional<std::uint64_t> LocateTls(const ImageContext& image);

// The file offset of the callback array at the VA addressOfCallbacks; empty when no byte of the
// file backs it (a loaded image has zeros there, so the array lists nothing).
std::optional<std::uint64_t> TlsCallbackArray(const ImageContext& image, std::uint64_t addressOfCallbacks);

// The VA of the first callback, read without failing: empty when the directory has none or a
// read on the way leaves the file.
std::optional<std::uint64_t> FirstTlsCallback(const ImageContext& image);

}  // namespace vantrel
