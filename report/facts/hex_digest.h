// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

// The digest of bytes already in memory, in lower-case hexadecimal; empty when the crypto library
// refused the algorithm (a restricted configuration may disable MD5).
std::string HexDigestOf(const EVP_MD* md, std::span<const std::uint8_t> bytes);

}  // namespace vantrel
