// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// The context-triggered piecewise hash of a stream, as libfuzzy makes it ("ssdeep -b" prints the
// same "blocksize:hash:hash"). libfuzzy is loaded at the first use; the constructor throws
// MissingLibrary, naming its Debian package, when it is not installed.
class SsdeepDigest {
 public:
  SsdeepDigest();
  ~SsdeepDigest();
  SsdeepDigest(const SsdeepDigest&) = delete;
  SsdeepDigest& operator=(const SsdeepDigest&) = delete;

  void Update(const std::uint8_t* bytes, std::size_t length);
  // Empty when the library failed (it has no other reason to).
  std::string Result();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The TLSH digest of a stream from libtlsh, as "T1" followed by its hexadecimal body, or "TNULL"
// where the library gives none (fewer than 256 bytes, or too little variety). Throws
// MissingLibrary from the constructor when libtlsh is not installed.
class TlshDigest {
 public:
  TlshDigest();
  ~TlshDigest();
  TlshDigest(const TlshDigest&) = delete;
  TlshDigest& operator=(const TlshDigest&) = delete;

  void Update(const std::uint8_t* bytes, std::size_t length);
  std::string Result();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// TLSH's distance between two digests in the form TlshDigest gives ("T1" prefix optional); empty
// when either is not a digest (TNULL included).
std::optional<int> TlshDistance(const std::string& first, const std::string& second);
// ssdeep's match score (0 to 100) of two digests; empty when either is not a digest.
std::optional<int> SsdeepScore(const std::string& first, const std::string& second);

}  // namespace vantrel
