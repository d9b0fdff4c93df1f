// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "authenticode_catalog.h"
#include "authenticode_pkcs7.h"
#include "dump_routines.h"
#include "line.h"
#include "overlay.h"

namespace vantrel {
namespace {

// WIN_CERTIFICATE: dwLength (the whole entry, header included), wRevision, wCertificateType.
constexpr std::uint64_t kEntryHeaderSize = 8;
// Entries start on multiples of 8, so the walk over the table rounds each length up to this before
// it steps on.
constexpr std::uint64_t kEntryAlignment = 8;
constexpr std::uint16_t kPkcsSignedData = 2;
// Real tables hold one entry (nested signatures live inside it); a hostile table is cut here.
constexpr unsigned kMaxEntries = 4096;
// One budget for the whole table, nested signatures included; each entry is decoded with what the
// earlier ones left of it.
constexpr std::size_t kMaxSignatures = 256;

constexpr Named kCertificateTypes[] = {
    {1, "X509"}, {2, "PKCS_SIGNED_DATA"}, {3, "RESERVED_1"}, {4, "TS_STACK_SIGNED"},
};

// The Authenticode digest hashes the whole file except the CheckSum field, the certificate
// table's directory entry and the certificate table itself.
class AuthenticodeDigests {
 public:
  // Fixes the three ranges the hash leaves out. view_ is a reference, so the image's view must
  // outlive this object.
  AuthenticodeDigests(const ImageContext& image, DirectoryEntry table)
      : view_(image.view()), wholeFile_(image.wholeFile()) {
    const std::uint64_t securityEntry = image.dataDirectories() + 8 * static_cast<unsigned>(Directory::Security);
    // CheckSum is the 4 bytes at offset 64 of the optional header, in PE32 and PE32+ alike. Each
    // range is a start and an end, with the end outside it; the table's end is summed in 64 bits
    // because two 32-bit values can overflow.
    skipped_ = {{{image.optionalHeader() + 64, image.optionalHeader() + 68},
                 {securityEntry, securityEntry + 8},
                 {table.virtualAddress, std::uint64_t{table.virtualAddress} + table.size}}};
    // Of() walks the file forwards once, so the ranges must be in order; the table's offset comes
    // from the file and may lie before the headers.
    std::sort(skipped_.begin(), skipped_.end());
  }

  // Whether the file may be hashed at all (the whole-file facts are on).
  bool wholeFile() const { return wholeFile_; }

  // The file's digest with the algorithm of that libcrypto NID; empty when libcrypto has none.
  const std::vector<std::uint8_t>& Of(int nid) {
    const auto known = digests_.find(nid);
    if (known != digests_.end()) return known->second;
    FileDigest digest(nid);
    // The slot is made before the algorithm is tried, so an unsupported NID is remembered as an
    // empty digest. References into a std::map survive later insertions, so a digest handed out
    // earlier stays valid.
    std::vector<std::uint8_t>& result = digests_[nid];
    if (!digest.usable()) return result;
    const std::uint64_t fileSize = view_.size();
    std::uint64_t at = 0;
    // Hashes the gap before each range, then jumps over it. With a 1000-byte file and ranges
    // 216-220, 296-304 and 900-1000, it hashes 0-216, 220-296 and 304-900. The clamps to fileSize
    // handle a table that runs past the end, and the max keeps overlapping ranges from moving the
    // position back.
    for (const auto& [from, to] : skipped_) {
      if (std::min(from, fileSize) > at) digest.update(view_.bytes(at, std::min(from, fileSize) - at));
      at = std::max(at, std::min(to, fileSize));
    }
    // What follows the last range is hashed too; this is zero bytes when the table ends the file.
    digest.update(view_.bytes(at, fileSize - at));
    result = digest.finish();
    return result;
  }

 private:
  const ByteView& view_;
  bool wholeFile_;
  std::array<std::pair<std::uint64_t, std::uint64_t>, 3> skipped_;
  std::map<int, std::vector<std::uint8_t>> digests_;
};

const char* YesNo(bool value) { return value ? "yes" : "no"; }

void DumpCertificate(ReportPrinter& out, const CertificateFacts& certificate) {
  out.Open(nullptr, Shape::Object);
  out.Values({"subject"}, "\tSubject   : %s", certificate.subject.c_str());
  out.Values({"issuer"}, "\tIssuer    : %s", certificate.issuer.c_str());
  out.Values({"serial"}, "\tSerial    : %s", certificate.serial.c_str());
  out.Values({"not_before"}, "\tNotBefore : %s", certificate.notBefore.c_str());
  out.Values({"not_after"}, "\tNotAfter  : %s", certificate.notAfter.c_str());
  out.Close();
  out.Text("");
}

struct TrustReason {
  const char* key;
  const char* text;
};
constexpr TrustReason kTrustReasons[] = {
    {"digest_mismatch", "the file's digest does not match the signature's"},
    {"bad_signature", "the signature does not verify"},
    {"incomplete_chain", "no chain from the signer to a root"},
    {"untrusted_root", "the chain ends at a root that is not trusted"},
    {"not_yet_valid", "a certificate of the chain is not yet valid"},
    {"expired", "a certificate of the chain has expired"},
    {"no_code_signing_usage", "the signer's certificate is not for code signing"},
    {"revoked", "a certificate of the chain is revoked"},
};

const char* TrustReasonText(const char* key) {
  for (const TrustReason& reason : kTrustReasons)
    if (std::string_view(reason.key) == key) return reason.text;
  return key;
}

// Trusted: the digest matches, the signature verifies and its chain reaches a trusted root.
// Without the file's own digest nothing is claimed.
void DumpTrust(ReportPrinter& out, const TrustVerdict& verdict, bool compared, bool matches) {
  if (!compared) {
    out.Text("Trusted            : - (the whole file is not read)");
  } else {
    const char* error = !matches ? "digest_mismatch" : verdict.error;
    if (error == nullptr) {
      out.Values({nullptr}, "Trusted            : yes (%s)", verdict.chain.back().c_str());
      out.ExtraBool("trusted", true);
    } else {
      out.Role(ReportColor::clWarning);
      out.Values({nullptr}, "Trusted            : no (%s)", TrustReasonText(error));
      out.Role(ReportColor::clGreen);
      out.ExtraBool("trusted", false);
      out.ExtraText("trust_error", error);
    }
  }
  out.Open("chain", Shape::Array);
  for (const std::string& subject : verdict.chain) {
    out.Open(nullptr, Shape::Object);
    out.ExtraText("subject", subject);
    out.Close();
  }
  out.Close();
}

void DumpSignature(ReportPrinter& out, unsigned number, unsigned tableIndex, unsigned firstOfEntry,
                   const SignatureFacts& signature, AuthenticodeDigests& digests) {
  out.Open(nullptr, Shape::Object);
  out.Extra("certificate_table_index", tableIndex);
  if (signature.nestedIn == 0) {
    out.Values({nullptr}, "Signature %u", number);
    out.ExtraBool("nested", false);
  } else {
    out.Values({nullptr, nullptr}, "Signature %u (nested in signature %u)", number, firstOfEntry + signature.nestedIn - 1);
    out.ExtraBool("nested", true);
  }
  const CertificateFacts& signer = signature.signer;
  if (signature.signerFound) {
    out.Values({"subject"}, "Subject            : %s", signer.subject.c_str());
  } else {
    out.Text("Subject            : - (the signer's certificate is not embedded)");
  }
  out.Values({"issuer"}, "Issuer             : %s", signer.issuer.c_str());
  out.Values({"serial"}, "Serial             : %s", signer.serial.c_str());
  if (signature.signerFound) {
    out.Values({"not_before"}, "NotBefore          : %s", signer.notBefore.c_str());
    out.Values({"not_after"}, "NotAfter           : %s", signer.notAfter.c_str());
  }

  bool matches = false;
  bool compared = true;
  if (signature.digest.empty()) {
    out.Text("Digest             : - (no SpcIndirectDataContent)");
  } else {
    out.Values({"digest_alg"}, "DigestAlgorithm    : %s", signature.digestAlgorithm.c_str());
    out.Values({"digest"}, "Digest             : %s", HexText(signature.digest).c_str());
    if (!digests.wholeFile()) {
      // The file's own digest would read the whole file: neither it nor the comparison is made.
      out.Text("FileDigest         : - (the whole file is not read)");
      compared = false;
    } else {
      const std::vector<std::uint8_t>& fileDigest = signature.digestNid != 0 ? digests.Of(signature.digestNid)
                                                                              : std::vector<std::uint8_t>{};
      if (fileDigest.empty()) {
        out.Text("FileDigest         : - (unknown digest algorithm)");
      } else {
        out.Values({"file_digest"}, "FileDigest         : %s", HexText(fileDigest).c_str());
        matches = fileDigest == signature.digest;
      }
    }
  }
  if (compared) {
    if (!matches) out.Role(ReportColor::clWarning);
    out.Values({nullptr}, "DigestMatches      : %s", YesNo(matches));
    out.ExtraBool("digest_matches", matches);
    out.Role(ReportColor::clGreen);
  } else {
    out.Text("DigestMatches      : -");
  }
  if (!signature.verified) out.Role(ReportColor::clWarning);
  out.Values({nullptr}, "Verified           : %s", YesNo(signature.verified));
  out.ExtraBool("verified", signature.verified);
  out.Role(ReportColor::clGreen);
  if (signature.trust) DumpTrust(out, *signature.trust, compared, matches);
  if (!signature.signingTime.empty())
    out.Values({"signing_time", "signing_time_source"}, "SigningTime        : %s (%s)", signature.signingTime.c_str(),
               signature.signingTimeSource);
  out.Values({"number_of_certificates"}, "Certificates       : %u", static_cast<unsigned>(signature.certificates.size()));
  out.Text("");
  out.Open("certificates", Shape::Array);
  for (const CertificateFacts& certificate : signature.certificates) DumpCertificate(out, certificate);
  out.Close();
  out.Close();
}

// The catalog that lists the file's Authenticode digest, among those given: the file is signed by
// it as by an embedded signature, and the catalog's own signature is checked the same way.
void DumpCatalog(const ImageContext& image, ReportPrinter& out, const CatalogSet& catalogs, DirectoryEntry table,
                 bool hasTable) {
  out.Title("[ Catalog ]");
  out.Role(ReportColor::clGreen);
  out.Open("catalog", Shape::Object);
  if (!image.wholeFile()) {
    out.Text("Catalog            : - (the whole file is not read)");
    out.Close();
    out.Text("");
    return;
  }
  AuthenticodeDigests digests(image, hasTable ? table : DirectoryEntry{});
  std::optional<CatalogSet::Found> found;
  for (const int nid : catalogs.digestNids()) {
    found = catalogs.Find(nid, digests.Of(nid));
    if (found) break;
  }
  out.ExtraBool("listed", found.has_value());
  if (!found) {
    out.Role(ReportColor::clWarning);
    out.Text("Catalog            : - (no catalog given lists the file)");
    out.Role(ReportColor::clGreen);
    out.Close();
    out.Text("");
    return;
  }
  const Catalog& catalog = *found->catalog;
  out.Values({"path"}, "Catalog            : %s", catalog.path.c_str());
  out.Values({"member"}, "Member             : %s", found->member->tag.c_str());
  if (!catalog.verified) out.Role(ReportColor::clWarning);
  out.Values({nullptr}, "Verified           : %s", YesNo(catalog.verified));
  out.ExtraBool("verified", catalog.verified);
  out.Role(ReportColor::clGreen);
  if (catalog.trust) DumpTrust(out, *catalog.trust, true, true);
  out.Close();
  out.Text("");
}

// Holds an entry's signatures from the table walk until the table's array is closed, since they
// are printed in an array of their own.
struct DecodedEntry {
  unsigned tableIndex;   // the entry's index in the certificate table, from 0
  unsigned firstNumber;  // the number of the entry's first signature
  std::vector<SignatureFacts> signatures;
};

}  // namespace

// The table is read up to the end of the file: a table cut short (a download that stopped early)
// still shows its entries that lie wholly inside the file, below a warning, rather than failing
// the report.
void DumpAuthenticode(const ImageContext& image, ReportPrinter& out, const DumpOptions& options) {
  const std::optional<DirectoryEntry> found = CertificateTable(image);
  if (!found) {
    if (options.catalogs != nullptr) DumpCatalog(image, out, *options.catalogs, {}, false);
    return;
  }
  const DirectoryEntry table = *found;
  const ByteView& view = image.view();
  const std::uint64_t tableEnd = std::uint64_t{table.virtualAddress} + table.size;
  const std::uint64_t fileSize = view.size();

  out.Title("[ Signatures ]");
  out.Role(ReportColor::clGreen);
  out.Values({nullptr, nullptr}, "CertificateTable   : 0x%X (size 0x%X)", table.virtualAddress, table.size);
  if (tableEnd > fileSize) {
    const std::uint64_t missing = tableEnd - std::max<std::uint64_t>(table.virtualAddress, fileSize);
    out.Values({nullptr}, "Warning            : the table runs 0x%llX bytes past the end of the file",
               static_cast<unsigned long long>(missing));
    out.ExtraBool("certificate_table_truncated", true);
  }

  out.Text("\tOffset      Length      Revision    Type");
  out.Open("certificate_table", Shape::Array);
  std::vector<DecodedEntry> decoded;
  unsigned signatureCount = 0;
  std::uint64_t entry = table.virtualAddress;
  for (unsigned index = 0; index < kMaxEntries && entry + kEntryHeaderSize <= tableEnd; ++index) {
    if (!view.contains(entry, kEntryHeaderSize)) break;  // the warning above tells why
    const Field<std::uint32_t> lengthField = view.at32(entry);
    const std::uint32_t length = lengthField.value;
    const Field<std::uint16_t> revision = view.at16(entry + 4);
    const Field<std::uint16_t> typeField = view.at16(entry + 6);
    const std::uint16_t type = typeField.value;
    const char* typeName = NameOf(kCertificateTypes, type);
    // The row is the entry's bytes, as far as the file holds them; its offset is where it lies.
    const std::uint64_t rowSize =
        std::min<std::uint64_t>(std::max<std::uint64_t>(length, kEntryHeaderSize), fileSize - entry);
    out.Open(nullptr, Shape::Object, {entry, rowSize});
    out.ValuesWithSuffix({"offset", "length", "revision", "type"}, *typeName ? strf(" (%s)", typeName) : "",
                         "\t0x%-9llX 0x%-9X 0x%-9X 0x%X", static_cast<unsigned long long>(entry), lengthField,
                         revision.as<unsigned>(), typeField.as<unsigned>());
    const char* problem = nullptr;
    const std::uint64_t entryEnd = entry + length;
    if (length < kEntryHeaderSize) {
      problem = "the entry is shorter than its own header";
    } else if (entryEnd > tableEnd) {
      problem = "the entry runs past the end of the table";
    } else if (entryEnd > fileSize) {
      problem = "the entry runs past the end of the file";
    } else if (type != kPkcsSignedData) {
      problem = "not a PKCS#7 signature: not decoded";
    } else if (signatureCount >= kMaxSignatures) {
      problem = "not decoded: too many signatures";
    } else {
      const std::span<const std::uint8_t> blob = view.bytes(entry + kEntryHeaderSize, length - kEntryHeaderSize);
      std::optional<std::vector<SignatureFacts>> signatures = DecodeAuthenticode(blob, kMaxSignatures - signatureCount, options.trust);
      if (signatures) {
        decoded.push_back({index, signatureCount + 1, std::move(*signatures)});
        signatureCount += static_cast<unsigned>(decoded.back().signatures.size());
      } else {
        problem = "the PKCS#7 signature could not be parsed";
      }
    }
    if (problem != nullptr) {
      out.Values({"error"}, "\t\t%s", problem);
    }
    out.Close();
    if (problem != nullptr && length < kEntryHeaderSize) break;  // no way on to the next entry
    entry += (std::uint64_t{length} + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
  }
  out.Close();

  out.Values({"number_of_signatures"}, "NumberOfSignatures : %u", signatureCount);
  out.Text("");
  AuthenticodeDigests digests(image, table);
  out.Open("signatures", Shape::Array);
  for (const DecodedEntry& each : decoded) {
    for (std::size_t i = 0; i < each.signatures.size(); ++i)
      DumpSignature(out, each.firstNumber + static_cast<unsigned>(i), each.tableIndex, each.firstNumber, each.signatures[i],
                    digests);
  }
  out.Close();
  if (options.catalogs != nullptr) DumpCatalog(image, out, *options.catalogs, table, true);
}

}  // namespace vantrel
