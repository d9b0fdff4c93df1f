// SPDX-License-Identifier: Apache-2.0
#pragma once

// Signed catalogs: a PKCS#7 SignedData over a certificate trust list whose members are files'
// Authenticode digests, the way Windows signs most of its own files. Read once, with libcrypto,
// and shared by every analysis.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "authenticode_trust.h"

namespace vantrel {

struct CatalogMember {
  int digestNid = 0;  // libcrypto's NID of the digest's algorithm (SHA-1 or SHA-256)
  std::vector<std::uint8_t> digest;
  std::string tag;  // the member's identifier as text (most catalogs: the digest in hex)
};

struct Catalog {
  std::string path;
  bool verified = false;             // the catalog's signature verifies against its signer's certificate
  std::optional<TrustVerdict> trust;  // with trusted roots: the signer's chain
  std::vector<CatalogMember> members;
};

// A catalog that cannot be read or parsed; the message names it.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One catalog from its bytes, named path in messages; throws CatalogError when they are no signed
// certificate trust list. trust may be null.
Catalog ParseCatalog(const std::string& path, const std::string& bytes, const TrustStore* trust);

class CatalogSet {
 public:
  // Reads and checks each catalog in turn; throws CatalogError. trust may be null.
  static std::shared_ptr<const CatalogSet> Load(const std::vector<std::string>& paths, const TrustStore* trust);

  // The algorithms the members use, each once.
  const std::vector<int>& digestNids() const { return digestNids_; }
  // The first catalog, in the order given, that lists the digest; null when none does.
  struct Found {
    const Catalog* catalog;
    const CatalogMember* member;
  };
  std::optional<Found> Find(int digestNid, const std::vector<std::uint8_t>& digest) const;

 private:
  std::vector<Catalog> catalogs_;
  std::vector<int> digestNids_;
};

}  // namespace vantrel
