// SPDX-License-Identifier: Apache-2.0
#pragma once

// The trust check as the signature decoder calls it, over libcrypto's own objects.

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <string>

#include "authenticode_trust.h"

namespace vantrel {

// The chain of the signer's certificate (null when it is not embedded), built from the
// signature's certificates and checked against the store at the time the rule gives: a
// counter-signature's or time stamp's time when it verifies and its own chain reaches a root of
// the store, else the store's fixed time, else now. signatureVerified: the signer's own
// signature verified; bad_signature otherwise.
TrustVerdict CheckSignerTrust(const TrustStore& trust, const PKCS7* signature, X509* signer,
                              const PKCS7_SIGNER_INFO* signerInfo, bool signatureVerified);

// A name as the report shows a subject: "/C=US/O=Example/CN=Signer".
std::string CertificateName(const X509_NAME* name);

// The signer's signature over its authenticated attributes, and their messageDigest over the
// content bytes, checked with the signer's own embedded certificate.
bool SignatureVerifiesOver(PKCS7* signature, std::span<const std::uint8_t> content);

}  // namespace vantrel
