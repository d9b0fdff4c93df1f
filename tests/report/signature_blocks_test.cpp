// SPDX-License-Identifier: Apache-2.0
// The signature and overlay blocks. Signed files are made at test time: a throwaway key and
// certificate from openssl, then osslsigncode signs a builder-made image (the tests that need
// them are skipped where either program is missing). Hostile certificate tables and the overlay
// cases are bent by hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "image_context.h"
#include "json_printer.h"
#include "line.h"
#include "overlay.h"
#include "pe_builder.h"
#include "all_blocks_report.h"
#include "recording_sink.h"
#include "run_process.h"
#include "temp_dir.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

// Index of the SECURITY entry in the data directory. Entries are 8 bytes each, so it sits 32 bytes
// in; unlike the other entries, its first field is a file offset and not an RVA.
constexpr unsigned kSecurity = 4;
// A table appended to the unsigned image therefore starts at 0x400, which is already a multiple of
// 8, so no padding comes before it. The offsets in the expected reports below are built on this
// value.
constexpr std::uint32_t kUnsignedSize = 0x400;  // headers and one .text section of 0x200 bytes each

using Report = AllBlocksReport<Json>;

Report AnalyzeAll(const std::vector<std::uint8_t>& bytes) { return AnalyzeAllBlocks<Json>(bytes, "/fixtures/signed.exe"); }

// Where the overlay lies, without its digests (the hashes' tests check those).
Json OverlayPlace(const Json& report) {
  const Json& overlay = report.at("overlay");
  return Json{{"offset", overlay.at("offset")}, {"size", overlay.at("size")}};
}

// Tests call this again just to read offsets such as dataDirectoryOffset or lfanew and apply them
// to bytes from an earlier call, so it has to build the same layout every time.
PeImage Unsigned(Layout layout = Layout::Pe32) {
  return PeBuilder(layout).section(".text", 0x60000020, std::vector<std::uint8_t>(64, 0xC3)).build();
}

// A WIN_CERTIFICATE with the given header fields and blob, padded to 8 bytes.
std::vector<std::uint8_t> Entry(std::uint32_t length, std::uint16_t revision, std::uint16_t type,
                                std::vector<std::uint8_t> blob) {
  // The length is stored as given and never derived from the blob, so a test can state one that is
  // too short or too long for the bytes that follow.
  std::vector<std::uint8_t> entry(8);
  put32(entry, 0, length);
  put16(entry, 4, revision);
  put16(entry, 6, type);
  entry.insert(entry.end(), blob.begin(), blob.end());
  // Rounds up to the next multiple of 8 with zeros: a 0x1C-byte blob makes 36 bytes, and (36 + 7)
  // / 8 * 8 gives 40, while a 0x20-byte blob is already at 40 and gets none.
  entry.resize((entry.size() + 7) / 8 * 8);
  return entry;
}

// A fixed pattern, so a failure repeats exactly. Read as DER, the first two bytes 0x30 0x37 open a
// SEQUENCE of 55 bytes, more than the 30 that follow in a 0x20-byte blob. No byte is zero at the
// sizes used here (up to 0x30), so the pattern can't pass for zero padding.
std::vector<std::uint8_t> Garbage(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x30 + i * 7);
  return bytes;
}

// The unsigned image with bytes appended and the SECURITY entry set to (offset, size).
std::vector<std::uint8_t> WithTable(const std::vector<std::uint8_t>& appended, std::uint32_t offset,
                                    std::uint32_t size) {
  // Offset and size go into the directory unchecked against what was appended; the hostile cases
  // depend on being able to make them disagree.
  PeImage image = Unsigned();
  image.bytes.insert(image.bytes.end(), appended.begin(), appended.end());
  image.put32(image.dataDirectoryOffset + 8 * kSecurity, offset);
  image.put32(image.dataDirectoryOffset + 8 * kSecurity + 4, size);
  return image.bytes;
}

// Takes the left side by value, so a chain such as Garbage + table + Garbage builds on one copy
// and leaves the named vectors unchanged. Both operands are std types, so the operator is found
// only because the tests live in this same namespace.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Looks through the PATH folders in order and returns the first executable match, or an empty
// string, which Make takes to mean that the program is missing. Without a PATH it tries /usr/bin
// and then /bin.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // Each pass handles one folder and moves start past the colon. In "/usr/bin:/bin" the first ends
  // at 8 and the second starts at 9; the last sets start to size + 1, which ends the loop.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    // An empty folder name (two colons in a row, or one at either end) is skipped; otherwise the
    // candidate would become "/" + name, in the root folder.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A key and certificate for code signing and another for time stamps, made once per run.
class SigningKit {
 public:
  // Null when openssl or osslsigncode is missing, or the key could not be made.
  static const SigningKit* Get() {
    // Initialised on the first call and kept for the rest of the process, so the two RSA keys are
    // generated once. A null is kept as well: a failed setup is not tried again, and each test
    // that needs the kit skips.
    static const std::unique_ptr<SigningKit> kit = Make();
    return kit.get();
  }

  // The bytes signed by osslsigncode with the extra arguments (e.g. "-h", "sha1").
  std::vector<std::uint8_t> Sign(const std::vector<std::uint8_t>& bytes, std::vector<std::string> extra) const {
    // The counter goes up here and is reused for the output name, so the two files of one run
    // share a number (in-1.exe, out-1.exe). Fresh numbers keep a second signing, as in the nested
    // test, from meeting the files of the first.
    const std::string input = folder_.write("in-" + std::to_string(++files_) + ".exe", bytes);
    const std::string output = folder_.file("out-" + std::to_string(files_) + ".exe");
    // The first element is the program's own name, as argv[0] by convention; the path that is run
    // is passed to RunProcess separately.
    std::vector<std::string> args = {"osslsigncode", "sign", "-certs", folder_.file("cert.pem"),
                                     "-key", folder_.file("key.pem")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-in", input, "-out", output});
    const ProcessResult result = RunProcess(osslsigncode_, args);
    // EXPECT and not ASSERT, because ASSERT works only in functions returning void. After a
    // failure the function goes on, and an output file that can't be opened gives an empty vector.
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    std::ifstream in(output, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The arguments that add an RFC 3161 time stamp for the given Unix time, made without a server.
  std::vector<std::string> TimeStamp(const std::string& unixTime) const {
    // These only take effect when passed to Sign as extra arguments. The key and certificate are
    // the second pair made in Make, not the ones that sign the file.
    return {"-TSA-certs", folder_.file("tsa-cert.pem"), "-TSA-key", folder_.file("tsa-key.pem"), "-TSA-time", unixTime};
  }

 private:
  static std::unique_ptr<SigningKit> Make() {
    auto kit = std::make_unique<SigningKit>();
    kit->osslsigncode_ = FindProgram("osslsigncode");
    const std::string openssl = FindProgram("openssl");
    if (kit->osslsigncode_.empty() || openssl.empty()) return nullptr;
    // Makes one RSA key with a self-signed certificate in the kit's folder and says whether
    // openssl succeeded. Self-signing is why ExpectGoodSignature can expect the same name as
    // subject and issuer.
    const auto makeKey = [&](const char* subject, const char* key, const char* certificate,
                             std::vector<std::string> extra) {
      // -nodes leaves the key unencrypted, so neither openssl nor osslsigncode has to ask for a
      // passphrase, which would stall an unattended test.
      std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                                       "-days", "30", "-keyout", kit->folder_.file(key), "-out",
                                       kit->folder_.file(certificate)};
      args.insert(args.end(), extra.begin(), extra.end());
      return RunProcess(openssl, args).exitStatus == 0;
    };
    if (!makeKey("/CN=Vantrel Test", "key.pem", "cert.pem", {})) return nullptr;
    // osslsigncode's own time-stamp authority signs only with a certificate meant for it.
    if (!makeKey("/CN=Vantrel Test TSA", "tsa-key.pem", "tsa-cert.pem",
                 {"-addext", "extendedKeyUsage=critical,timeStamping"}))
      return nullptr;
    return kit;
  }

  TempDir folder_;
  std::string osslsigncode_;
  // Mutable because Get hands out a pointer to const and Sign, a const method, still has to number
  // its files.
  mutable unsigned files_ = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on with a null kit. It also declares the kit
// variable in the test's scope, so it must stand as a statement of its own in the test body, not
// under an unbraced if.
#define REQUIRE_SIGNING_KIT(kit)                                                             \
  const SigningKit* kit = SigningKit::Get();                                                 \
  if (kit == nullptr) GTEST_SKIP() << "openssl or osslsigncode is missing: no signed fixtures"

// Checks a signature made with the kit's own key. digest is compared with file_digest, so the
// value stored in the signature must equal the one computed from the file. verified must be true
// although the certificate is self-signed, so it can't depend on a chain to a known root.
void ExpectGoodSignature(const Json& signature, const std::string& algorithm) {
  EXPECT_EQ(signature["subject"], "/CN=Vantrel Test");
  EXPECT_EQ(signature["issuer"], "/CN=Vantrel Test");
  EXPECT_EQ(signature["digest_alg"], algorithm);
  EXPECT_EQ(signature["digest"], signature["file_digest"]);
  EXPECT_EQ(signature["digest_matches"], true);
  EXPECT_EQ(signature["verified"], true);
  // Must stop here on a mismatch, since the lines below index element 0. The ASSERT leaves only
  // this helper; the calling test continues.
  ASSERT_EQ(signature["certificates"].size(), 1u);
  EXPECT_EQ(signature["certificates"][0]["subject"], "/CN=Vantrel Test");
  EXPECT_EQ(signature["certificates"][0]["serial"], signature["serial"]);
  EXPECT_EQ(signature["certificates"][0]["not_after"], signature["not_after"]);
}

// Covers both optional header layouts and both digest algorithms in two runs, pairing PE32 with
// SHA-256 and PE32+ with SHA-1, and checks the JSON and the text report of the same analysis.
TEST(SignatureBlock, SignedFileInBothLayouts) {
  REQUIRE_SIGNING_KIT(kit);
  const struct {
    Layout layout;
    const char* algorithm;
    const char* option;
  } kCases[] = {{Layout::Pe32, "sha256", "sha256"}, {Layout::Pe32Plus, "sha1", "sha1"}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.algorithm);
    const std::vector<std::uint8_t> signedBytes = kit->Sign(Unsigned(each.layout).bytes, {"-h", each.option});
    const Report report = AnalyzeAll(signedBytes);
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    const Json& json = report.json;
    ASSERT_EQ(json["number_of_signatures"], 1);
    ExpectGoodSignature(json["signatures"][0], each.algorithm);
    EXPECT_EQ(json["signatures"][0]["nested"], false);
    // The digest is printed in hex, two digits a byte: 32 bytes of SHA-256 give 64 characters, 20
    // bytes of SHA-1 give 40.
    EXPECT_EQ(json["signatures"][0]["digest"].get<std::string>().size(), each.layout == Layout::Pe32 ? 64u : 40u);
    // osslsigncode states the signing time among the signer's own attributes.
    EXPECT_EQ(json["signatures"][0]["signing_time_source"], "signer");
    // The single entry must reach from the end of the unsigned image to the end of the signed
    // file, which also shows that signing added nothing else behind the sections.
    EXPECT_EQ(json["certificate_table"],
              (Json::array({{{"offset", kUnsignedSize}, {"length", signedBytes.size() - kUnsignedSize},
                             {"revision", 0x200}, {"type", 2}}})));
    EXPECT_FALSE(json.contains("overlay")) << "the certificate table at the end is no overlay";

    const std::string block = report.block("[ Signatures ]");
    EXPECT_NE(block.find("G|Subject            : /CN=Vantrel Test\n"), std::string::npos) << block;
    EXPECT_NE(block.find("G|DigestAlgorithm    : " + std::string(each.algorithm) + "\n"), std::string::npos);
    EXPECT_NE(block.find("G|DigestMatches      : yes\nG|Verified           : yes\n"), std::string::npos);
    // The \\t in the expected text is a backslash followed by a t, not a tab character.
    EXPECT_NE(block.find("G|\\tSubject   : /CN=Vantrel Test\n"), std::string::npos);
    EXPECT_EQ(report.block("[ Overlay ]"), "");
  }
}

// Signs with SHA-1, then signs the result again with SHA-256 nested inside the first signature.
// The first digest must still match afterwards, which works because an Authenticode digest leaves
// out the certificate table that the second run rewrites.
TEST(SignatureBlock, NestedSignatureWithTimeStamp) {
  REQUIRE_SIGNING_KIT(kit);
  const std::vector<std::uint8_t> once = kit->Sign(Unsigned().bytes, {"-h", "sha1"});
  std::vector<std::string> nest = {"-nest", "-h", "sha256"};
  for (const std::string& argument : kit->TimeStamp("1700000000")) nest.push_back(argument);
  const Report report = AnalyzeAll(kit->Sign(once, nest));
  ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;

  const Json& json = report.json;
  ASSERT_EQ(json["number_of_signatures"], 2);
  ExpectGoodSignature(json["signatures"][0], "sha1");
  // This helper expects exactly one certificate, so the time-stamp authority's certificate must
  // not be listed among the signer's.
  ExpectGoodSignature(json["signatures"][1], "sha256");
  EXPECT_EQ(json["signatures"][1]["nested"], true);
  // 1700000000 seconds after the Unix epoch. The fixed time lets the test compare the whole
  // string, and the source must be the time stamp and not the signer's own attribute.
  EXPECT_EQ(json["signatures"][1]["signing_time"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(json["signatures"][1]["signing_time_source"], "rfc3161");
  EXPECT_EQ(json["certificate_table"].size(), 1u) << "a nested signature lives inside the first entry";
  const std::string block = report.block("[ Signatures ]");
  EXPECT_NE(block.find("G|Signature 2 (nested in signature 1)\n"), std::string::npos) << block;
  EXPECT_NE(block.find("G|SigningTime        : 2023-11-14T22:13:20Z (rfc3161)\n"), std::string::npos);
}

// What the digest covers and what the signature covers, changed one at a time after signing.
TEST(SignatureBlock, ChangesAfterSigning) {
  REQUIRE_SIGNING_KIT(kit);
  const PeImage image = Unsigned();
  const std::vector<std::uint8_t> signedBytes = kit->Sign(image.bytes, {});
  const std::uint32_t blobLength = signedBytes[kUnsignedSize] | signedBytes[kUnsignedSize + 1] << 8;
  const struct {
    const char* change;
    std::uint64_t offset;  // the byte flipped; past the end: 16 bytes appended
    bool matches;
    bool verified;
  } kCases[] = {
      {"a byte of .text", image.sections[0].pointerToRawData + 3, false, true},
      {"the CheckSum field", image.optionalHeaderOffset + 64, true, true},
      // The RSA signature value ends the SignerInfo, the last thing in the entry.
      {"the signature value", kUnsignedSize + blobLength - 10, true, false},
      {"bytes appended behind the table", signedBytes.size(), false, true},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.change);
    std::vector<std::uint8_t> bytes = signedBytes;
    if (each.offset < bytes.size()) {
      bytes[each.offset] ^= 0x55;
    } else {
      bytes.resize(bytes.size() + 16, 0xEE);
    }
    const Report report = AnalyzeAll(bytes);
    ASSERT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    const Json& signature = report.json["signatures"][0];
    EXPECT_EQ(signature["digest_matches"], each.matches);
    EXPECT_EQ(signature["verified"], each.verified);
    EXPECT_EQ(signature["digest"] == signature["file_digest"], each.matches);
    if (each.offset >= signedBytes.size()) {
      EXPECT_EQ(OverlayPlace(report.json), (Json{{"offset", signedBytes.size()}, {"size", 16}}));
    }
  }
}

// Tables that are no signature, or no table at all: each shown up to where it breaks, with a
// line that says why; the analysis goes on to the blocks that follow.
TEST(SignatureBlock, HostileTables) {
  const std::vector<std::uint8_t> garbage = Entry(0x28, 0x200, 2, Garbage(0x20));
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string block;
  } kCases[] = {
      {"garbage PKCS#7", WithTable(garbage, kUnsignedSize, 0x28),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x400 (size 0x28)\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|\\t0x400       0x28        0x200       0x2 (PKCS_SIGNED_DATA)\n"
       "G|\\t\\tthe PKCS#7 signature could not be parsed\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
      {"table longer than the file", WithTable(Entry(0x28, 0x100, 1, Garbage(0x20)), kUnsignedSize, 0x100),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x400 (size 0x100)\n"
       "G|Warning            : the table runs 0xD8 bytes past the end of the file\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|\\t0x400       0x28        0x100       0x1 (X509)\n"
       "G|\\t\\tnot a PKCS#7 signature: not decoded\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
      {"entry longer than the file", WithTable(Entry(0x80, 0x200, 2, Garbage(0x20)), kUnsignedSize, 0x80),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x400 (size 0x80)\n"
       "G|Warning            : the table runs 0x58 bytes past the end of the file\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|\\t0x400       0x80        0x200       0x2 (PKCS_SIGNED_DATA)\n"
       "G|\\t\\tthe entry runs past the end of the file\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
      {"entry past the end of the table", WithTable(Entry(0x28, 0x200, 2, Garbage(0x20)), kUnsignedSize, 0x20),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x400 (size 0x20)\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|\\t0x400       0x28        0x200       0x2 (PKCS_SIGNED_DATA)\n"
       "G|\\t\\tthe entry runs past the end of the table\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
      {"entry shorter than its header", WithTable(Entry(4, 0x200, 2, Garbage(0x20)), kUnsignedSize, 0x28),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x400 (size 0x28)\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|\\t0x400       0x4         0x200       0x2 (PKCS_SIGNED_DATA)\n"
       "G|\\t\\tthe entry is shorter than its own header\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
      {"table outside the file", WithTable({}, 0x10000, 0x100),
       "C|[ Signatures ]\n"
       "G|CertificateTable   : 0x10000 (size 0x100)\n"
       "G|Warning            : the table runs 0x100 bytes past the end of the file\n"
       "G|\\tOffset      Length      Revision    Type\n"
       "G|NumberOfSignatures : 0\n"
       "G|\n"},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const Report report = AnalyzeAll(each.bytes);
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    EXPECT_EQ(report.block("[ Signatures ]"), each.block);
    EXPECT_EQ(report.json["number_of_signatures"], 0);
    EXPECT_EQ(report.json["signatures"], Json::array());
  }

  const Report garbled = AnalyzeAll(kCases[0].bytes);
  EXPECT_EQ(garbled.json["certificate_table"],
            (Json::array({{{"offset", 0x400}, {"length", 0x28}, {"revision", 0x200}, {"type", 2},
                           {"error", "the PKCS#7 signature could not be parsed"}}})));
  EXPECT_FALSE(garbled.json.contains("certificate_table_truncated"));
  EXPECT_EQ(AnalyzeAll(kCases[1].bytes).json["certificate_table_truncated"], true);

  // With NumberOfRvaAndSizes 4 the entry is no directory at all.
  std::vector<std::uint8_t> fewDirectories = kCases[0].bytes;
  put32(fewDirectories, Unsigned().dataDirectoryOffset - 4, 4);
  const Report none = AnalyzeAll(fewDirectories);
  EXPECT_EQ(none.block("[ Signatures ]"), "");
  EXPECT_FALSE(none.json.contains("certificate_table"));
  EXPECT_EQ(OverlayPlace(none.json), (Json{{"offset", kUnsignedSize}, {"size", 0x28}}));
}

// The anomaly that names the bytes behind the certificate table, if the report has one.
std::optional<std::string> DataAfterSignature(const Json& anomalies) {
  // Returns the message of the first match, so the caller can compare the exact text, or nullopt.
  // Reading by key from a const Json requires the key to exist, so each anomaly must carry an id.
  for (const Json& anomaly : anomalies)
    if (anomaly["id"] == "data_after_signature") return anomaly["message"].get<std::string>();
  return std::nullopt;
}

TEST(OverlayBlock, WhereTheOverlayStarts) {
  const std::vector<std::uint8_t> table = Entry(0x28, 0x200, 2, Garbage(0x20));
  const std::vector<std::uint8_t> shortTable = Entry(0x24, 0x200, 2, Garbage(0x1C));  // 4 zero bytes pad it to 8
  PeImage padded = Unsigned();
  padded.put32(padded.sections[0].headerOffset + 16, 0x1FC);  // .text ends 4 bytes short of the table
  padded.put32(padded.dataDirectoryOffset + 8 * kSecurity, kUnsignedSize);
  padded.put32(padded.dataDirectoryOffset + 8 * kSecurity + 4, 0x28);
  padded.bytes.insert(padded.bytes.end(), table.begin(), table.end());
  PeImage longSection = Unsigned();
  longSection.put32(longSection.sections[0].headerOffset + 16, 0x10000);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> overlay;
    std::uint64_t afterCertificates = 0;  // the overlay's last bytes, behind the table
  } kCases[] = {
      {"none", Unsigned().bytes, std::nullopt},
      {"bytes behind the sections", Unsigned().bytes + Garbage(0x30), std::pair{0x400, 0x30}},
      {"certificate table at the end", WithTable(table, kUnsignedSize, 0x28), std::nullopt},
      {"table padded to 8 with zeros", WithTable(shortTable, kUnsignedSize, 0x24), std::nullopt},
      {"table behind alignment padding", padded.bytes, std::nullopt},
      {"bytes behind the table", WithTable(table + Garbage(0x10), kUnsignedSize, 0x28), std::pair{0x428, 0x10}, 0x10},
      {"zeros past the table's padding", WithTable(table + std::vector<std::uint8_t>(8), kUnsignedSize, 0x28),
       std::pair{0x428, 8}, 8},
      {"bytes before a table that ends the file", WithTable(Garbage(0x20) + table, kUnsignedSize + 0x20, 0x28),
       std::pair{0x400, 0x20}},
      {"bytes before the table and behind it",
       WithTable(Garbage(0x20) + table + Garbage(0x10), kUnsignedSize + 0x20, 0x28), std::pair{0x400, 0x58}, 0x10},
      {"raw data past the end of the file", longSection.bytes + Garbage(0x10), std::nullopt},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const ImageContext image(ByteView(each.bytes), Unsigned().lfanew);
    const std::optional<Overlay> found = FindOverlay(image);
    ASSERT_EQ(found.has_value(), each.overlay.has_value());
    const Report report = AnalyzeAll(each.bytes);
    EXPECT_EQ(report.outcome.kind, AnalysisOutcome::Kind::Analysed) << report.outcome.message;
    const std::optional<std::string> anomaly = DataAfterSignature(report.json["anomalies"]);
    if (!each.overlay) {
      EXPECT_EQ(report.block("[ Overlay ]"), "");
      EXPECT_FALSE(report.json.contains("overlay"));
      EXPECT_EQ(anomaly, std::nullopt);
      continue;
    }
    EXPECT_EQ(found->offset, each.overlay->first);
    EXPECT_EQ(found->size, each.overlay->second);
    EXPECT_EQ(found->afterCertificates, each.afterCertificates);
    if (each.afterCertificates == 0) {
      EXPECT_EQ(anomaly, std::nullopt);
    } else {
      EXPECT_EQ(anomaly, strf("0x%llX bytes at offset 0x%llX follow the certificate table, added after the file was "
                              "signed.",
                              static_cast<unsigned long long>(each.afterCertificates),
                              static_cast<unsigned long long>(each.bytes.size() - each.afterCertificates)));
    }
    EXPECT_EQ(OverlayPlace(report.json), (Json{{"offset", each.overlay->first}, {"size", each.overlay->second}}));
    // The overlay's digests follow; they are checked with the other hashes.
    EXPECT_TRUE(report.block("[ Overlay ]")
                    .starts_with(strf("C|[ Overlay ]\nG|Offset : 0x%llX\nG|Size   : 0x%llX\nG|MD5    : ",
                                      static_cast<unsigned long long>(found->offset),
                                      static_cast<unsigned long long>(found->size))))
        << report.block("[ Overlay ]");
  }
}

}  // namespace
}  // namespace vantrel::testing
