// SPDX-License-Identifier: Apache-2.0
#pragma once

// Whether a signature can be trusted: the roots (and CRLs) the user trusts, loaded once and
// shared by every analysis, and the check of a signer's chain against them, all with libcrypto.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct x509_store_st;  // libcrypto's X509_STORE

namespace vantrel {

// Where the trusted roots come from. At least one of caFile and caPath is set for a check.
struct TrustSources {
  std::string caFile;   // PEM certificates
  std::string caPath;   // a folder: every PEM certificate in its files
  std::string crlFile;  // PEM CRLs; revocation is checked only where one is given
  std::optional<std::int64_t> time;  // Unix time the chains are checked at instead of now
  // The same as text already read (a bundle sent to another process), named in messages by
  // caFile and crlFile when those are set.
  std::string caText;
  std::string crlText;
};

// A source that cannot be used. status: 2 when it cannot be read, 64 when it holds no
// certificate (no CRL for the CRL file) or is not PEM. The message names the file.
class TrustSourceError : public std::runtime_error {
 public:
  TrustSourceError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A chain is built from at most this many of a signature's embedded certificates, and is at most
// kMaxChainLength certificates long: a loop among them, or a bag of thousands, costs no more.
inline constexpr int kMaxCertificatesPerChain = 100;
inline constexpr int kMaxChainLength = 32;

class TrustStore {
 public:
  // Throws TrustSourceError.
  static std::shared_ptr<const TrustStore> Load(const TrustSources& sources);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  x509_store_st* store() const { return store_; }
  bool checksRevocation() const { return checksRevocation_; }
  const std::optional<std::int64_t>& fixedTime() const { return time_; }

 private:
  TrustStore() = default;
  x509_store_st* store_ = nullptr;
  bool checksRevocation_ = false;
  std::optional<std::int64_t> time_;
};

// "YYYY-MM-DDTHH:MM:SSZ" as Unix time; nullopt when the text is not such a time.
std::optional<std::int64_t> ParseTrustTime(std::string_view text);

// The verdict on one signature, without its digest: the reasons in their order of precedence.
struct TrustVerdict {
  bool trusted = false;
  const char* error = nullptr;     // the trust_error key; null when trusted
  std::vector<std::string> chain;  // subjects, leaf first, as far as the chain was built
};

}  // namespace vantrel
