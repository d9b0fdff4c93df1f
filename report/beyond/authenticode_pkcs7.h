// SPDX-License-Identifier: Apache-2.0
#pragma once

// The cryptographic side of the signature block: decoding an Authenticode PKCS#7 SignedData and
// digesting the file's bytes, both with libcrypto. Nothing here reads the examined file: the
// block hands in bytes it read through the checked reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "authenticode_trust.h"

struct evp_md_ctx_st;  // libcrypto's EVP_MD_CTX

namespace vantrel {

struct CertificateFacts {
  std::string subject;  // "/C=US/O=Example/CN=Signer": short attribute names, values in UTF-8
  std::string issuer;
  // The serial number's bytes as lower-case hex pairs joined by ':', after '-' when it is negative.
  std::string serial;
  std::string notBefore;  // ISO 8601 in UTC; empty when the time cannot be read
  std::string notAfter;
};

struct SignatureFacts {
  unsigned nestedIn = 0;  // the number (from 1) of the signature this one is nested in; 0 if none
  // The signer's certificate, when it is among the embedded ones; the issuer and serial come
  // from the SignerInfo either way.
  bool signerFound = false;
  CertificateFacts signer;
  // The digest algorithm of the SpcIndirectDataContent (the one the file is hashed with) as
  // libcrypto names it ("sha256"), or the algorithm's dotted OID; digestNid is 0 when unknown.
  std::string digestAlgorithm;
  int digestNid = 0;
  std::vector<std::uint8_t> digest;  // the file digest the signature states; empty without one
  bool verified = false;             // the signature verifies against the signer's certificate
  // ISO 8601 in UTC, from a counter-signature or an RFC 3161 time stamp, else the signingTime
  // attribute the signer states itself; empty without any of them.
  std::string signingTime;
  const char* signingTimeSource = "";  // "countersignature", "rfc3161" or "signer"
  std::vector<CertificateFacts> certificates;
  // The chain checked against the trusted roots; absent when no roots were given.
  std::optional<TrustVerdict> trust;
};

// The signatures of one WIN_CERTIFICATE's PKCS#7 SignedData, the outer one first, then those
// nested in its unauthenticated attributes (depth first). Empty when the bytes are no SignedData.
// At most maxSignatures are returned, however deep the nesting. With trust, each signer's chain
// is checked against it.
std::optional<std::vector<SignatureFacts>> DecodeAuthenticode(std::span<const std::uint8_t> der,
                                                              std::size_t maxSignatures,
                                                              const TrustStore* trust = nullptr);

// A running message digest of an algorithm known by its libcrypto NID.
class FileDigest {
 public:
  explicit FileDigest(int nid);
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // False when libcrypto has no such digest; update and finish then do nothing.
  bool usable() const { return context_ != nullptr; }
  void update(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> finish();

 private:
  evp_md_ctx_st* context_ = nullptr;
};

// Lower-case hexadecimal, two digits a byte, no separators.
std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace vantrel
