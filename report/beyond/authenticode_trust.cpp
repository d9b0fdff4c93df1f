// SPDX-License-Identifier: Apache-2.0
#include "authenticode_trust.h"

#include <dirent.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <span>

#include "authenticode_chain.h"

namespace vantrel {
namespace {

template <auto kFree>
struct Free {
  template <typename T>
  void operator()(T* pointer) const {
    kFree(pointer);
  }
};
using Bio = std::unique_ptr<BIO, Free<BIO_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Free<PKCS7_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Free<X509_STORE_CTX_free>>;
using TimeStampInfo = std::unique_ptr<TS_TST_INFO, Free<TS_TST_INFO_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
using Object = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>>;

void FreeInfos(STACK_OF(X509_INFO) * infos) { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
using Infos = std::unique_ptr<STACK_OF(X509_INFO), Free<FreeInfos>>;
void FreeCertificates(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }  // not the certificates
using Certificates = std::unique_ptr<STACK_OF(X509), Free<FreeCertificates>>;
void FreeAttributeBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
using AttributeBytes = std::unique_ptr<unsigned char, Free<FreeAttributeBytes>>;

constexpr const char* kRfc3161TimeStampOid = "1.3.6.1.4.1.311.3.3.1";

const ASN1_OBJECT* Rfc3161TimeStamp() {
  static const Object object(OBJ_txt2obj(kRfc3161TimeStampOid, 1));
  return object.get();
}

// The reasons a signature is not trusted, in their order of precedence.
enum Reason : unsigned {
  kDigestMismatch,
  kBadSignature,
  kIncompleteChain,
  kUntrustedRoot,
  kNotYetValid,
  kExpired,
  kNoCodeSigningUsage,
  kRevoked,
};
constexpr const char* kReasonKeys[] = {"digest_mismatch", "bad_signature",         "incomplete_chain", "untrusted_root",
                                       "not_yet_valid",   "expired",               "no_code_signing_usage",
                                       "revoked"};

// What libcrypto's verification errors mean here. Every error it may raise is one of these;
// one not named is taken for a chain that does not end at a root of the bundle.
Reason ReasonOf(int error) {
  switch (error) {
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return kBadSignature;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return kIncompleteChain;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
      return kNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
      return kExpired;
    case X509_V_ERR_INVALID_PURPOSE:
      return kNoCodeSigningUsage;
    case X509_V_ERR_CERT_REVOKED:
      return kRevoked;
    default:
      return kUntrustedRoot;
  }
}

struct ChainCheck {
  unsigned reasons = 0;  // a bit per Reason
  std::vector<std::string> chain;
  bool trusted() const { return reasons == 0; }
};

// Called by libcrypto for each problem it meets: every one is noted and the check goes on, so
// that the verdict can name the first reason in this program's order, not in libcrypto's.
int NoteProblem(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  const int error = X509_STORE_CTX_get_error(context);
  // Revocation is checked where a CRL is given: a certificate whose issuer has none is not
  // refused for that.
  if (error == X509_V_ERR_UNABLE_TO_GET_CRL) return 1;
  auto* check = static_cast<ChainCheck*>(X509_STORE_CTX_get_app_data(context));
  check->reasons |= 1u << ReasonOf(error);
  return 1;
}

// The chain of leaf, built from the untrusted certificates (at most kMaxCertificatesPerChain of
// them) up to a root of the store, checked at the time given. usage: the XKU_ bit the leaf's
// extended key usage must allow.
ChainCheck CheckChain(const TrustStore& trust, X509* leaf, const std::vector<X509*>& candidates, std::time_t at,
                      std::uint32_t usage) {
  ChainCheck check;
  const Certificates untrusted(sk_X509_new_null());
  const StoreContext context(X509_STORE_CTX_new());
  if (untrusted == nullptr || context == nullptr) {
    check.reasons |= 1u << kIncompleteChain;
    return check;
  }
  for (X509* each : candidates) {
    if (sk_X509_num(untrusted.get()) >= kMaxCertificatesPerChain) break;
    if (each != leaf) sk_X509_push(untrusted.get(), each);
  }
  if (X509_STORE_CTX_init(context.get(), trust.store(), leaf, untrusted.get()) != 1) {
    check.reasons |= 1u << kIncompleteChain;
    return check;
  }
  X509_STORE_CTX_set_app_data(context.get(), &check);
  X509_STORE_CTX_set_verify_cb(context.get(), NoteProblem);
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_depth(parameters, kMaxChainLength);
  X509_VERIFY_PARAM_set_time(parameters, at);
  if (trust.checksRevocation()) X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  // Every problem goes through NoteProblem, which lets the check go on: a failure here without
  // one noted is libcrypto's own (no memory, a malformed certificate).
  if (X509_verify_cert(context.get()) != 1 && check.reasons == 0) check.reasons |= 1u << kUntrustedRoot;
  // libcrypto checks no extended key usage of its own for code signing: the leaf's must allow it
  // (a certificate without the extension allows every use).
  if ((X509_get_extended_key_usage(leaf) & usage) == 0) check.reasons |= 1u << kNoCodeSigningUsage;
  const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(chain); ++i)
    check.chain.push_back(CertificateName(X509_get_subject_name(sk_X509_value(chain, i))));
  if (check.chain.empty()) check.chain.push_back(CertificateName(X509_get_subject_name(leaf)));
  return check;
}

std::vector<X509*> CertificatesOf(const PKCS7* signature) {
  std::vector<X509*> list;
  if (signature == nullptr || !PKCS7_type_is_signed(signature) || signature->d.sign == nullptr) return list;
  const STACK_OF(X509)* certificates = signature->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) list.push_back(sk_X509_value(certificates, i));
  return list;
}

std::optional<std::time_t> UnixTime(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  return timegm(&parts);
}

bool DigestEquals(const EVP_MD* algorithm, std::span<const unsigned char> data, const ASN1_OCTET_STRING* expected) {
  if (algorithm == nullptr || expected == nullptr) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, algorithm, nullptr) != 1) return false;
  return static_cast<int>(length) == ASN1_STRING_length(expected) &&
         std::memcmp(digest, ASN1_STRING_get0_data(expected), length) == 0;
}

std::span<const unsigned char> SignatureValue(const PKCS7_SIGNER_INFO* signerInfo) {
  const ASN1_OCTET_STRING* value = signerInfo->enc_digest;
  if (value == nullptr) return {};
  return {ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// A PKCS#9 counter-signature: a SignerInfo over the signer's signature value, its certificate
// among the signature's own. Its time, when its signature holds and its chain is trusted.
std::optional<std::time_t> CounterSignatureTime(const TrustStore& trust, const ASN1_TYPE* value, const PKCS7* signature,
                                                const PKCS7_SIGNER_INFO* signerInfo) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return std::nullopt;
  const unsigned char* cursor = ASN1_STRING_get0_data(value->value.sequence);
  const SignerInfo counter(d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, ASN1_STRING_length(value->value.sequence)));
  if (counter == nullptr || counter->issuer_and_serial == nullptr || counter->digest_alg == nullptr ||
      counter->auth_attr == nullptr)
    return std::nullopt;
  X509* signer = X509_find_by_issuer_and_serial(signature->d.sign->cert, counter->issuer_and_serial->issuer,
                                                counter->issuer_and_serial->serial);
  EVP_PKEY* key = signer != nullptr ? X509_get0_pubkey(signer) : nullptr;
  const EVP_MD* algorithm = EVP_get_digestbyobj(counter->digest_alg->algorithm);
  const ASN1_TYPE* stated = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_messageDigest);
  if (key == nullptr || algorithm == nullptr || stated == nullptr || stated->type != V_ASN1_OCTET_STRING ||
      !DigestEquals(algorithm, SignatureValue(signerInfo), stated->value.octet_string))
    return std::nullopt;
  // The signature covers the authenticated attributes in their DER form, as a SET.
  unsigned char* encoded = nullptr;
  const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &encoded,
                                   ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  const AttributeBytes attributes(encoded);
  const DigestContext context(EVP_MD_CTX_new());
  const std::span<const unsigned char> counterValue = SignatureValue(counter.get());
  if (length <= 0 || context == nullptr ||
      EVP_DigestVerifyInit(context.get(), nullptr, algorithm, nullptr, key) != 1 ||
      EVP_DigestVerify(context.get(), counterValue.data(), counterValue.size(), encoded,
                       static_cast<std::size_t>(length)) != 1)
    return std::nullopt;
  const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (signingTime == nullptr || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME))
    return std::nullopt;
  const std::optional<std::time_t> time = UnixTime(signingTime->value.asn1_string);
  if (!time) return std::nullopt;
  // The time-stamping certificate is checked at the time it stamped.
  if (!CheckChain(trust, signer, CertificatesOf(signature), *time, XKU_TIMESTAMP).trusted()) return std::nullopt;
  return time;
}

// An RFC 3161 time stamp: a SignedData of a TSTInfo whose message imprint is the digest of the
// signer's signature value. Its time, when it verifies and its chain is trusted.
std::optional<std::time_t> TimeStampTime(const TrustStore& trust, const ASN1_TYPE* value, const PKCS7* signature,
                                         const PKCS7_SIGNER_INFO* signerInfo) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return std::nullopt;
  const unsigned char* cursor = ASN1_STRING_get0_data(value->value.sequence);
  const Pkcs7 token(d2i_PKCS7(nullptr, &cursor, ASN1_STRING_length(value->value.sequence)));
  if (token == nullptr || !PKCS7_type_is_signed(token.get()) || token->d.sign == nullptr) return std::nullopt;
  const TimeStampInfo info(PKCS7_to_TS_TST_INFO(token.get()));
  if (info == nullptr) return std::nullopt;
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const X509_ALGOR* imprintAlgorithm = imprint != nullptr ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  if (imprintAlgorithm == nullptr ||
      !DigestEquals(EVP_get_digestbyobj(imprintAlgorithm->algorithm), SignatureValue(signerInfo),
                    TS_MSG_IMPRINT_get_msg(imprint)))
    return std::nullopt;
  // The token's signature with its own certificates; its chain is checked below, at its time.
  if (PKCS7_verify(token.get(), signature->d.sign->cert, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1)
    return std::nullopt;
  const Certificates signers(PKCS7_get0_signers(token.get(), signature->d.sign->cert, 0));
  if (signers == nullptr || sk_X509_num(signers.get()) != 1) return std::nullopt;
  const std::optional<std::time_t> time = UnixTime(TS_TST_INFO_get_time(info.get()));
  if (!time) return std::nullopt;
  std::vector<X509*> candidates = CertificatesOf(token.get());
  const std::vector<X509*> outer = CertificatesOf(signature);
  candidates.insert(candidates.end(), outer.begin(), outer.end());
  if (!CheckChain(trust, sk_X509_value(signers.get(), 0), candidates, *time, XKU_TIMESTAMP).trusted())
    return std::nullopt;
  return time;
}

// Real signatures carry one time stamp; a hostile one with thousands costs no more than this.
constexpr int kMaxTimeStampsTried = 16;

// The time the signer's chain is checked at.
std::time_t CheckTime(const TrustStore& trust, const PKCS7* signature, const PKCS7_SIGNER_INFO* signerInfo) {
  const STACK_OF(X509_ATTRIBUTE)* attributes = signerInfo->unauth_attr;
  int tried = 0;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes) && tried < kMaxTimeStampsTried; ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
    const bool counter = OBJ_obj2nid(object) == NID_pkcs9_countersignature;
    const bool stamp = !counter && Rfc3161TimeStamp() != nullptr && OBJ_cmp(object, Rfc3161TimeStamp()) == 0;
    if (!counter && !stamp) continue;
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute) && tried < kMaxTimeStampsTried; ++j, ++tried) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
      const std::optional<std::time_t> time = counter ? CounterSignatureTime(trust, value, signature, signerInfo)
                                                      : TimeStampTime(trust, value, signature, signerInfo);
      if (time) return *time;
    }
  }
  if (trust.fixedTime()) return static_cast<std::time_t>(*trust.fixedTime());
  return std::time(nullptr);
}

std::string ReadWhole(const std::string& path, const char* what) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw TrustSourceError(2, std::string(what) + " '" + path + "' cannot be read: it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TrustSourceError(2, std::string(what) + " '" + path + "' cannot be read: " + std::strerror(errno));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw TrustSourceError(2, std::string(what) + " '" + path + "' cannot be read");
  return bytes;
}

// The certificates and CRLs of PEM text; null when it is no PEM at all.
Infos ReadPem(const std::string& bytes) {
  if (bytes.size() > INT_MAX) return nullptr;
  const Bio input(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  Infos infos(input != nullptr ? PEM_X509_INFO_read_bio(input.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return infos;
}

// Adds the certificates (or the CRLs) of the PEM text to the store; returns how many.
int AddToStore(X509_STORE* store, const Infos& infos, bool crls) {
  int added = 0;
  for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (!crls && info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    if (crls && info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) ++added;
  }
  ERR_clear_error();
  return added;
}

}  // namespace

TrustStore::~TrustStore() { X509_STORE_free(store_); }

std::shared_ptr<const TrustStore> TrustStore::Load(const TrustSources& sources) {
  std::shared_ptr<TrustStore> trust(new TrustStore);
  trust->store_ = X509_STORE_new();
  if (trust->store_ == nullptr) throw TrustSourceError(2, "no memory for the trust store");
  trust->time_ = sources.time;
  const std::string caName = sources.caFile.empty() ? "CA bundle" : "CA file '" + sources.caFile + "'";
  if (!sources.caText.empty() || !sources.caFile.empty()) {
    const std::string text = !sources.caText.empty() ? sources.caText : ReadWhole(sources.caFile, "CA file");
    const Infos infos = ReadPem(text);
    if (infos == nullptr) throw TrustSourceError(64, caName + " is not valid PEM (a block of it does not decode)");
    if (AddToStore(trust->store_, infos, false) == 0) throw TrustSourceError(64, caName + " holds no PEM certificate");
  }
  if (!sources.caPath.empty()) {
    // Every file of the folder, in any order: no hashed names are needed. Files that are no PEM
    // certificates are passed over.
    DIR* folder = ::opendir(sources.caPath.c_str());
    if (folder == nullptr)
      throw TrustSourceError(2, "CA folder '" + sources.caPath + "' cannot be read: " + std::strerror(errno));
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string path = sources.caPath + "/" + entry->d_name;
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) files.push_back(path);
    }
    ::closedir(folder);
    std::sort(files.begin(), files.end());
    int added = 0;
    for (const std::string& file : files) added += AddToStore(trust->store_, ReadPem(ReadWhole(file, "CA file")), false);
    if (added == 0) throw TrustSourceError(64, "CA folder '" + sources.caPath + "' holds no PEM certificate");
  }
  if (!sources.crlText.empty() || !sources.crlFile.empty()) {
    const std::string text = !sources.crlText.empty() ? sources.crlText : ReadWhole(sources.crlFile, "CRL file");
    const std::string crlName = sources.crlFile.empty() ? "CRL bundle" : "CRL file '" + sources.crlFile + "'";
    const Infos infos = ReadPem(text);
    if (infos == nullptr) throw TrustSourceError(64, crlName + " is not valid PEM (a block of it does not decode)");
    if (AddToStore(trust->store_, infos, true) == 0) throw TrustSourceError(64, crlName + " holds no PEM CRL");
    trust->checksRevocation_ = true;
  }
  return trust;
}

std::optional<std::int64_t> ParseTrustTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  const std::tm given = parts;
  const std::time_t time = timegm(&parts);
  // timegm carries the 31st of February into March: a field out of range is no such time.
  if (parts.tm_year != given.tm_year || parts.tm_mon != given.tm_mon || parts.tm_mday != given.tm_mday ||
      parts.tm_hour != given.tm_hour || parts.tm_min != given.tm_min || parts.tm_sec != given.tm_sec)
    return std::nullopt;
  return static_cast<std::int64_t>(time);
}

TrustVerdict CheckSignerTrust(const TrustStore& trust, const PKCS7* signature, X509* signer,
                              const PKCS7_SIGNER_INFO* signerInfo, bool signatureVerified) {
  TrustVerdict verdict;
  unsigned reasons = signatureVerified ? 0 : 1u << kBadSignature;
  if (signer == nullptr) {
    reasons |= 1u << kIncompleteChain;
  } else {
    ChainCheck check = CheckChain(trust, signer, CertificatesOf(signature), CheckTime(trust, signature, signerInfo),
                                  XKU_CODE_SIGN);
    reasons |= check.reasons;
    verdict.chain = std::move(check.chain);
  }
  ERR_clear_error();
  verdict.trusted = reasons == 0;
  for (unsigned reason = 0; reason < std::size(kReasonKeys); ++reason) {
    if ((reasons & (1u << reason)) != 0) {
      verdict.error = kReasonKeys[reason];
      break;
    }
  }
  return verdict;
}

}  // namespace vantrel
