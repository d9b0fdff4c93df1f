// SPDX-License-Identifier: Apache-2.0
#include "authenticode_pkcs7.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>

#include "authenticode_chain.h"

namespace vantrel {
namespace {

// Object identifiers of Authenticode that libcrypto has no name for.
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// Each value of this attribute is a complete PKCS#7 signature.
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
// The value of this attribute is a PKCS#7 time stamp token with a TSTInfo inside.
constexpr const char* kRfc3161TimeStampOid = "1.3.6.1.4.1.311.3.3.1";

// A signature nested deeper than this is not decoded; real files nest one level.
constexpr unsigned kMaxNesting = 8;

// Deleter for unique_ptr with the free function as a template argument, so it holds no state and
// adds no function pointer to each owner.
template <auto kFree>
struct Free {
  template <typename T>
  void operator()(T* pointer) const {
    kFree(pointer);
  }
};
using Pkcs7 = std::unique_ptr<PKCS7, Free<PKCS7_free>>;
using SignerInfo = std::unique_ptr<PKCS7_SIGNER_INFO, Free<PKCS7_SIGNER_INFO_free>>;
using DigestInfo = std::unique_ptr<X509_SIG, Free<X509_SIG_free>>;
using TimeStampInfo = std::unique_ptr<TS_TST_INFO, Free<TS_TST_INFO_free>>;
using BioChain = std::unique_ptr<BIO, Free<BIO_free_all>>;
using Object = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>>;

// Frees the elements along with the stack. A function with one parameter is needed here to serve
// as the argument of Free.
void FreeSequence(ASN1_SEQUENCE_ANY* items) { sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free); }
using Sequence = std::unique_ptr<ASN1_SEQUENCE_ANY, Free<FreeSequence>>;

// OPENSSL_free is a macro and cannot be a template argument itself.
void FreeUtf8(unsigned char* text) { OPENSSL_free(text); }
using Utf8 = std::unique_ptr<unsigned char, Free<FreeUtf8>>;

// Parsed once; libcrypto only reads them afterwards.
const ASN1_OBJECT* SpcIndirectData() {
  // The 1 accepts dotted numbers only, no names. Should the conversion fail, the pointer is null
  // and SameObject matches nothing.
  static const Object object(OBJ_txt2obj(kSpcIndirectDataOid, 1));
  return object.get();
}
const ASN1_OBJECT* NestedSignature() {
  static const Object object(OBJ_txt2obj(kNestedSignatureOid, 1));
  return object.get();
}
const ASN1_OBJECT* Rfc3161TimeStamp() {
  static const Object object(OBJ_txt2obj(kRfc3161TimeStampOid, 1));
  return object.get();
}

// A null on either side is no match, even null against null, and is kept away from OBJ_cmp, which
// dereferences both.
bool SameObject(const ASN1_OBJECT* a, const ASN1_OBJECT* b) { return a != nullptr && b != nullptr && OBJ_cmp(a, b) == 0; }

std::string ObjectText(const ASN1_OBJECT* object) {
  char text[128];
  // The result is the length the full text needs, even when the buffer cut it, so it is capped
  // below: a text of 150 characters yields the 127 that fit.
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 ? std::string(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1)) : "";
}

// The bytes of an ANY that holds a SEQUENCE: its whole DER encoding.
std::span<const std::uint8_t> SequenceBytes(const ASN1_TYPE* value) {
  if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) return {};
  // The span points into the parsed value without copying, so it is valid only while the structure
  // that owns the value lives.
  const ASN1_STRING* der = value->value.sequence;
  return {ASN1_STRING_get0_data(der), static_cast<std::size_t>(ASN1_STRING_length(der))};
}

// Control characters would break a report line; the rest of a name is shown as it is.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// Joins the parts in their encoded order, in the form /C=US/CN=Example. A null name gives an empty
// text.
std::string NameText(const X509_NAME* name) {
  std::string text;
  if (name == nullptr) return text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    const int nid = OBJ_obj2nid(object);
    // An attribute type that libcrypto does not know is shown by its dotted number instead.
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    text += '/';
    text += shortName != nullptr ? std::string(shortName) : ObjectText(object);
    text += '=';
    unsigned char* utf8 = nullptr;
    // Negative on failure; the value then stays empty behind its "=". The converted text is a new
    // allocation, which owner frees on each pass.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    const Utf8 owner(utf8);
    if (length > 0) text.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  }
  return Printable(std::move(text));
}

std::string SerialText(const ASN1_INTEGER* serial) {
  std::string text;
  if (serial == nullptr) return text;
  static constexpr char kDigits[] = "0123456789abcdef";
  // libcrypto keeps a negative INTEGER as its magnitude; the sign goes in front.
  if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER) text += '-';
  const unsigned char* bytes = ASN1_STRING_get0_data(serial);
  for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
    if (i != 0) text += ':';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string IsoTime(const ASN1_TIME* time) {
  std::tm parts{};
  // The null test matters: ASN1_TIME_to_tm fills in the current time for a null pointer. A time
  // that cannot be parsed gives an empty string, which callers take as no time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return {};
  char text[40];
  // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as 2024-01. The
  // parts are in GMT, hence the Z.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// A time held in an attribute value: UTCTime or GeneralizedTime.
std::string IsoTime(const ASN1_TYPE* value) {
  // The type is tested before the union is read, since other types keep something else there.
  if (value == nullptr || (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) return {};
  return IsoTime(static_cast<const ASN1_TIME*>(value->value.asn1_string));
}

// The getters lend pointers into the certificate; the facts hold their own strings and can outlive
// it.
CertificateFacts Facts(const X509* certificate) {
  return {NameText(X509_get_subject_name(certificate)), NameText(X509_get_issuer_name(certificate)),
          SerialText(X509_get0_serialNumber(certificate)), IsoTime(X509_get0_notBefore(certificate)),
          IsoTime(X509_get0_notAfter(certificate))};
}

// The SpcIndirectDataContent, SEQUENCE { SpcAttributeTypeAndOptionalValue data, DigestInfo
// messageDigest }: sets the digest the signature states and returns the content octets (inside
// the SEQUENCE's header), which are what the signer's messageDigest attribute covers.
std::span<const std::uint8_t> ReadIndirectData(const PKCS7* signature, SignatureFacts& facts) {
  // The caller must have checked that this is signed data, as d.sign is read straight away. An
  // empty result means there is no content to verify.
  const PKCS7* contents = signature->d.sign->contents;
  if (contents == nullptr || !SameObject(contents->type, SpcIndirectData())) return {};
  const std::span<const std::uint8_t> der = SequenceBytes(contents->d.other);
  if (der.empty()) return {};

  const unsigned char* cursor = der.data();
  // Splits the SEQUENCE into its elements; the DigestInfo is the one at index 1. d2i functions
  // advance the pointer they are given, so each parse gets a copy and der stays at the start.
  const Sequence items(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size())));
  if (items != nullptr && sk_ASN1_TYPE_num(items.get()) >= 2) {
    const std::span<const std::uint8_t> digestInfo = SequenceBytes(sk_ASN1_TYPE_value(items.get(), 1));
    const unsigned char* at = digestInfo.data();
    const DigestInfo parsed(digestInfo.empty() ? nullptr : d2i_X509_SIG(nullptr, &at, static_cast<long>(digestInfo.size())));
    // If the DigestInfo does not parse, the digest stays empty but the content is still returned,
    // so the signature can be checked regardless.
    if (parsed != nullptr) {
      const X509_ALGOR* algorithm = nullptr;
      const ASN1_OCTET_STRING* digest = nullptr;
      // Both pointers belong to parsed, so the digest bytes are copied into facts before it goes
      // out of scope.
      X509_SIG_get0(parsed.get(), &algorithm, &digest);
      const ASN1_OBJECT* object = nullptr;
      X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
      facts.digestNid = OBJ_obj2nid(object);
      const char* name = facts.digestNid != NID_undef ? OBJ_nid2ln(facts.digestNid) : nullptr;
      facts.digestAlgorithm = name != nullptr ? name : ObjectText(object);
      const unsigned char* bytes = ASN1_STRING_get0_data(digest);
      facts.digest.assign(bytes, bytes + ASN1_STRING_length(digest));
    }
  }

  const unsigned char* content = der.data();
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  // Moves content past the tag and length: for bytes 30 4B, it ends 2 bytes in and length is 75.
  // The result is a set of flags, with 0x20 set for any constructed value such as a SEQUENCE, so
  // nonzero alone is no error.
  const int header = ASN1_get_object(&content, &length, &tag, &objectClass, static_cast<long>(der.size()));
  if ((header & 0x80) != 0 || (header & 0x01) != 0) return {};  // an error, or an indefinite length
  return {content, static_cast<std::size_t>(length)};
}

// The signer's signature over its authenticated attributes, and their messageDigest over the
// content, checked with the signer's own embedded certificate: no chain, no trust store.
bool Verifies(PKCS7* signature, std::span<const std::uint8_t> content) {
  // Without indirect data there is nothing to check, which counts as not verified. The upper bound
  // is there because BIO_new_mem_buf takes an int.
  if (content.empty() || content.size() > INT_MAX) return false;
  // PKCS7_verify copies a plain memory BIO into one of its own, which it loses when the signature
  // names a digest it does not know; behind a buffering filter the content is read in place.
  const BioChain data(BIO_new(BIO_f_buffer()));
  // This BIO reads the caller's bytes without copying them, so content must stay alive until
  // PKCS7_verify returns.
  BIO* memory = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  if (data == nullptr || memory == nullptr) {
    // The two are not linked yet, so the memory BIO is freed by hand, while data frees itself.
    // BIO_free accepts null.
    BIO_free(memory);
    return false;
  }
  // From here on the chain owns memory, and BIO_free_all releases both.
  BIO_push(data.get(), memory);
  // The content is passed in because it is not of the plain PKCS#7 data type. With PKCS7_NOVERIFY
  // the store may be null, and the signer's certificate comes from the signature itself. Errors
  // can be 0 or negative, so only 1 counts.
  return PKCS7_verify(signature, nullptr, nullptr, data.get(), nullptr, PKCS7_NOVERIFY) == 1;
}

// The value is itself a signer record, and its own signed attributes hold the time. facts changes
// only once a time was read, so after a failure the caller can try the next value.
void ReadCounterSignature(const ASN1_TYPE* value, SignatureFacts& facts) {
  const std::span<const std::uint8_t> der = SequenceBytes(value);
  const unsigned char* cursor = der.data();
  const SignerInfo counter(der.empty() ? nullptr : d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (counter == nullptr) return;
  std::string time = IsoTime(PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime));
  if (time.empty()) return;
  facts.signingTime = std::move(time);
  facts.signingTimeSource = "countersignature";
}

void ReadTimeStamp(const ASN1_TYPE* value, SignatureFacts& facts) {
  const std::span<const std::uint8_t> der = SequenceBytes(value);
  const unsigned char* cursor = der.data();
  const Pkcs7 token(der.empty() ? nullptr : d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  if (token == nullptr) return;
  // Unwraps the TSTInfo from the token's content; null when the token carries something else. As
  // with a counter-signature, facts is left alone on each failure.
  const TimeStampInfo info(PKCS7_to_TS_TST_INFO(token.get()));
  if (info == nullptr) return;
  std::string time = IsoTime(TS_TST_INFO_get_time(info.get()));
  if (time.empty()) return;
  facts.signingTime = std::move(time);
  facts.signingTimeSource = "rfc3161";
}

void Decode(std::span<const std::uint8_t> der, unsigned nestedIn, unsigned depth, std::size_t maxSignatures,
            const TrustStore* trust, std::vector<SignatureFacts>& out);

// The signer's unauthenticated attributes: a counter-signature or time stamp gives the signing
// time; each nested signature is decoded in turn, after this one.
std::vector<std::span<const std::uint8_t>> ReadUnauthenticated(const PKCS7_SIGNER_INFO* signer, SignatureFacts& facts) {
  // These spans point into the signature that owns signer, so it must outlive their use.
  std::vector<std::span<const std::uint8_t>> nested;
  const STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  // A missing attribute set is a null stack, whose count is -1, so the loop does not run.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
    for (int j = 0; j < X509_ATTRIBUTE_count(attribute); ++j) {
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, j);
      if (OBJ_obj2nid(object) == NID_pkcs9_countersignature) {
        // The first time found wins, whichever of the two kinds it is; later ones are not parsed.
        if (facts.signingTime.empty()) ReadCounterSignature(value, facts);
      } else if (SameObject(object, Rfc3161TimeStamp())) {
        if (facts.signingTime.empty()) ReadTimeStamp(value, facts);
      } else if (SameObject(object, NestedSignature())) {
        const std::span<const std::uint8_t> der = SequenceBytes(value);
        if (!der.empty()) nested.push_back(der);
      }
    }
  }
  return nested;
}

void Decode(std::span<const std::uint8_t> der, unsigned nestedIn, unsigned depth, std::size_t maxSignatures,
            const TrustStore* trust, std::vector<SignatureFacts>& out) {
  const unsigned char* cursor = der.data();
  const Pkcs7 signature(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
  if (signature == nullptr || !PKCS7_type_is_signed(signature.get()) || signature->d.sign == nullptr) return;
  if (out.size() >= maxSignatures) return;

  SignatureFacts facts;
  facts.nestedIn = nestedIn;
  const STACK_OF(X509)* certificates = signature->d.sign->cert;
  for (int i = 0; i < sk_X509_num(certificates); ++i) facts.certificates.push_back(Facts(sk_X509_value(certificates, i)));

  const std::span<const std::uint8_t> content = ReadIndirectData(signature.get(), facts);
  std::vector<std::span<const std::uint8_t>> nested;
  const STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature.get());
  const PKCS7_SIGNER_INFO* signer = nullptr;
  X509* certificate = nullptr;
  if (sk_PKCS7_SIGNER_INFO_num(signers) > 0) {
    signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    const PKCS7_ISSUER_AND_SERIAL* issuerAndSerial = signer->issuer_and_serial;
    if (issuerAndSerial != nullptr) {
      certificate = X509_find_by_issuer_and_serial(signature->d.sign->cert, issuerAndSerial->issuer,
                                                         issuerAndSerial->serial);
      facts.signerFound = certificate != nullptr;
      facts.signer = certificate != nullptr ? Facts(certificate)
                                            : CertificateFacts{{}, NameText(issuerAndSerial->issuer),
                                                               SerialText(issuerAndSerial->serial), {}, {}};
    }
    nested = ReadUnauthenticated(signer, facts);
    if (facts.signingTime.empty()) {
      // No time stamp: the time the signer claims for itself, among its authenticated attributes.
      facts.signingTime = IsoTime(PKCS7_get_signed_attribute(signer, NID_pkcs9_signingTime));
      if (!facts.signingTime.empty()) facts.signingTimeSource = "signer";
    }
  }
  facts.verified = facts.signerFound && Verifies(signature.get(), content);
  if (trust != nullptr) {
    facts.trust = signer != nullptr ? CheckSignerTrust(*trust, signature.get(), certificate, signer, facts.verified)
                                    : TrustVerdict{false, "bad_signature", {}};
  }
  out.push_back(std::move(facts));

  if (depth >= kMaxNesting) return;
  const auto number = static_cast<unsigned>(out.size());
  for (const std::span<const std::uint8_t> inner : nested) Decode(inner, number, depth + 1, maxSignatures, trust, out);
}

}  // namespace

std::string CertificateName(const X509_NAME* name) { return NameText(name); }

bool SignatureVerifiesOver(PKCS7* signature, std::span<const std::uint8_t> content) {
  return Verifies(signature, content);
}



std::optional<std::vector<SignatureFacts>> DecodeAuthenticode(std::span<const std::uint8_t> der,
                                                              std::size_t maxSignatures, const TrustStore* trust) {
  std::vector<SignatureFacts> signatures;
  if (der.size() <= LONG_MAX) Decode(der, 0, 0, maxSignatures, trust, signatures);
  // libcrypto keeps the reasons for what failed per thread; nothing here reads them.
  ERR_clear_error();
  if (signatures.empty()) return std::nullopt;
  return signatures;
}

FileDigest::FileDigest(int nid) {
  const EVP_MD* algorithm = EVP_get_digestbynid(nid);
  if (algorithm == nullptr) return;
  context_ = EVP_MD_CTX_new();
  if (context_ != nullptr && EVP_DigestInit_ex(context_, algorithm, nullptr) != 1) {
    // The pointer is reset so that the other methods see an unusable digest and the destructor
    // does not free it a second time.
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
  }
  ERR_clear_error();
}

// EVP_MD_CTX_free accepts null, so an unusable digest needs no test.
FileDigest::~FileDigest() { EVP_MD_CTX_free(context_); }

void FileDigest::update(std::span<const std::uint8_t> bytes) {
  // Without a context the bytes are dropped, and finish() then returns an empty digest.
  if (context_ != nullptr) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> FileDigest::finish() {
  // Sized for the longest digest libcrypto has, then cut to the length really written, such as 32
  // bytes for SHA-256. Any failure sets the length to 0, so an empty result means no digest.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (context_ == nullptr || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1) length = 0;
  ERR_clear_error();
  digest.resize(length);
  return digest;
}

// Two lowercase digits per byte with no separator, unlike SerialText: 0x0A 0xFF gives "0aff".
std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace vantrel
