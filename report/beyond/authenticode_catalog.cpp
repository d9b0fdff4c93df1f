// SPDX-License-Identifier: Apache-2.0
#include "authenticode_catalog.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "authenticode_chain.h"
#include "authenticode_pkcs7.h"

namespace vantrel {
namespace {

template <auto kFree>
struct Free {
  template <typename T>
  void operator()(T* pointer) const {
    kFree(pointer);
  }
};
using Pkcs7 = std::unique_ptr<PKCS7, Free<PKCS7_free>>;
using DigestInfo = std::unique_ptr<X509_SIG, Free<X509_SIG_free>>;
using Object = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>>;
void FreeSequence(ASN1_SEQUENCE_ANY* items) { sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free); }
using Sequence = std::unique_ptr<ASN1_SEQUENCE_ANY, Free<FreeSequence>>;

constexpr const char* kCertificateTrustListOid = "1.3.6.1.4.1.311.10.1";
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// A catalog lists at most this many members; a hostile one is cut there.
constexpr int kMaxMembers = 1 << 20;

bool IsObject(const ASN1_OBJECT* object, const char* oid) {
  const Object wanted(OBJ_txt2obj(oid, 1));
  return object != nullptr && wanted != nullptr && OBJ_cmp(object, wanted.get()) == 0;
}

std::span<const std::uint8_t> Bytes(const ASN1_STRING* string) {
  if (string == nullptr) return {};
  return {ASN1_STRING_get0_data(string), static_cast<std::size_t>(ASN1_STRING_length(string))};
}

// The items of a SEQUENCE (or, with set, a SET) held in an ANY; null when it is none.
Sequence Items(const ASN1_TYPE* value, bool set = false) {
  if (value == nullptr || value->type != (set ? V_ASN1_SET : V_ASN1_SEQUENCE) || value->value.sequence == nullptr)
    return nullptr;
  const std::span<const std::uint8_t> der = Bytes(value->value.sequence);
  const unsigned char* cursor = der.data();
  return Sequence(set ? d2i_ASN1_SET_ANY(nullptr, &cursor, static_cast<long>(der.size()))
                      : d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(der.size())));
}

const ASN1_TYPE* Item(const Sequence& items, int index) {
  return items != nullptr && index < sk_ASN1_TYPE_num(items.get()) ? sk_ASN1_TYPE_value(items.get(), index) : nullptr;
}

// A member's tag: UTF-16LE text as most catalogs write it (the digest in hex), else its bytes in hex.
std::string TagText(std::span<const std::uint8_t> bytes) {
  std::string text;
  bool utf16 = bytes.size() % 2 == 0 && !bytes.empty();
  for (std::size_t i = 0; utf16 && i < bytes.size(); i += 2) {
    if (bytes[i + 1] != 0 || bytes[i] < 0x20 || bytes[i] > 0x7E) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && i + 2 == bytes.size()) break;  // a closing NUL
      utf16 = false;
    } else {
      text += static_cast<char>(bytes[i]);
    }
  }
  return utf16 ? text : HexText(bytes);
}

// SpcIndirectDataContent: SEQUENCE { data, DigestInfo }.
std::optional<CatalogMember> MemberDigest(const ASN1_TYPE* indirect) {
  const Sequence items = Items(indirect);
  const ASN1_TYPE* digestInfo = Item(items, 1);
  if (digestInfo == nullptr || digestInfo->type != V_ASN1_SEQUENCE) return std::nullopt;
  const std::span<const std::uint8_t> der = Bytes(digestInfo->value.sequence);
  const unsigned char* cursor = der.data();
  const DigestInfo parsed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(der.size())));
  if (parsed == nullptr) return std::nullopt;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(parsed.get(), &algorithm, &digest);
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  CatalogMember member;
  member.digestNid = OBJ_obj2nid(object);
  const std::span<const std::uint8_t> bytes = Bytes(digest);
  member.digest.assign(bytes.begin(), bytes.end());
  if (member.digestNid == NID_undef || member.digest.empty()) return std::nullopt;
  return member;
}

// TrustedSubject: SEQUENCE { subjectIdentifier OCTET STRING, subjectAttributes SET OF Attribute }.
// The member's digest is the value of its SpcIndirectDataContent attribute.
std::optional<CatalogMember> ReadMember(const ASN1_TYPE* subject) {
  const Sequence items = Items(subject);
  const ASN1_TYPE* identifier = Item(items, 0);
  if (identifier == nullptr || identifier->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const Sequence attributes = Items(Item(items, 1), true);
  for (int i = 0; attributes != nullptr && i < sk_ASN1_TYPE_num(attributes.get()); ++i) {
    const Sequence attribute = Items(Item(attributes, i));
    const ASN1_TYPE* type = Item(attribute, 0);
    if (type == nullptr || type->type != V_ASN1_OBJECT || !IsObject(type->value.object, kSpcIndirectDataOid)) continue;
    const Sequence values = Items(Item(attribute, 1), true);
    std::optional<CatalogMember> member = MemberDigest(Item(values, 0));
    if (!member) continue;
    member->tag = TagText(Bytes(identifier->value.octet_string));
    return member;
  }
  return std::nullopt;
}

// The CTL: SEQUENCE { [version], subjectUsage, [listIdentifier], [sequenceNumber], thisUpdate,
// [nextUpdate], subjectAlgorithm, [trustedSubjects], [extensions] }. The trusted subjects are the
// SEQUENCE whose items are SEQUENCEs that start with an OCTET STRING.
void ReadMembers(std::span<const std::uint8_t> ctl, std::vector<CatalogMember>& members) {
  const unsigned char* cursor = ctl.data();
  const Sequence items(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(ctl.size())));
  for (int i = 0; items != nullptr && i < sk_ASN1_TYPE_num(items.get()); ++i) {
    const Sequence subjects = Items(Item(items, i));
    const Sequence first = Items(Item(subjects, 0));
    const ASN1_TYPE* identifier = Item(first, 0);
    if (identifier == nullptr || identifier->type != V_ASN1_OCTET_STRING) continue;
    for (int j = 0; j < sk_ASN1_TYPE_num(subjects.get()) && j < kMaxMembers; ++j) {
      std::optional<CatalogMember> member = ReadMember(Item(subjects, j));
      if (member) members.push_back(std::move(*member));
    }
    return;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CatalogError("catalog '" + path + "' cannot be read: " + std::strerror(errno));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw CatalogError("catalog '" + path + "' cannot be read");
  return bytes;
}

}  // namespace

Catalog ParseCatalog(const std::string& path, const std::string& bytes, const TrustStore* trust) {
  const auto fail = [&](const char* why) { return CatalogError("catalog '" + path + "' cannot be parsed: " + why); };
  if (bytes.size() > LONG_MAX) throw fail("too large");
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  const Pkcs7 signature(d2i_PKCS7(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (signature == nullptr || !PKCS7_type_is_signed(signature.get()) || signature->d.sign == nullptr ||
      signature->d.sign->contents == nullptr)
    throw fail("not a PKCS#7 SignedData");
  const PKCS7* contents = signature->d.sign->contents;
  if (!IsObject(contents->type, kCertificateTrustListOid) || contents->d.other == nullptr)
    throw fail("its content is no certificate trust list");
  // Catalogs hold the list itself; a CMS signer wraps it in an OCTET STRING. The signature
  // covers the list's content octets, or the OCTET STRING's.
  std::span<const std::uint8_t> ctl;
  std::span<const std::uint8_t> signedContent;
  const ASN1_TYPE* list = contents->d.other;
  if (list->type == V_ASN1_SEQUENCE) {
    ctl = Bytes(list->value.sequence);
    const unsigned char* content = ctl.data();
    long length = 0;
    int tag = 0;
    int objectClass = 0;
    const int header = ASN1_get_object(&content, &length, &tag, &objectClass, static_cast<long>(ctl.size()));
    if ((header & 0x80) == 0 && (header & 0x01) == 0) signedContent = {content, static_cast<std::size_t>(length)};
  } else if (list->type == V_ASN1_OCTET_STRING) {
    ctl = Bytes(list->value.octet_string);
    signedContent = ctl;
  }
  if (ctl.empty()) throw fail("its certificate trust list is empty");

  Catalog catalog;
  catalog.path = path;
  ReadMembers(ctl, catalog.members);
  const STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signature.get());
  const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
  X509* certificate = nullptr;
  if (signer != nullptr && signer->issuer_and_serial != nullptr)
    certificate = X509_find_by_issuer_and_serial(signature->d.sign->cert, signer->issuer_and_serial->issuer,
                                                 signer->issuer_and_serial->serial);
  catalog.verified = certificate != nullptr && !signedContent.empty() &&
                     SignatureVerifiesOver(signature.get(), signedContent);
  if (trust != nullptr) {
    catalog.trust = signer != nullptr ? CheckSignerTrust(*trust, signature.get(), certificate, signer, catalog.verified)
                                      : TrustVerdict{false, "bad_signature", {}};
  }
  ERR_clear_error();
  return catalog;
}

std::shared_ptr<const CatalogSet> CatalogSet::Load(const std::vector<std::string>& paths, const TrustStore* trust) {
  auto set = std::make_shared<CatalogSet>();
  for (const std::string& path : paths) {
    set->catalogs_.push_back(ParseCatalog(path, ReadFile(path), trust));
    for (const CatalogMember& member : set->catalogs_.back().members) {
      if (std::find(set->digestNids_.begin(), set->digestNids_.end(), member.digestNid) == set->digestNids_.end())
        set->digestNids_.push_back(member.digestNid);
    }
  }
  return set;
}

std::optional<CatalogSet::Found> CatalogSet::Find(int digestNid, const std::vector<std::uint8_t>& digest) const {
  for (const Catalog& catalog : catalogs_) {
    for (const CatalogMember& member : catalog.members) {
      if (member.digestNid == digestNid && member.digest == digest) return Found{&catalog, &member};
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
