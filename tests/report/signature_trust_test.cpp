// SPDX-License-Identifier: Apache-2.0
// Whether a signature is trusted. A test PKI is made at test time by scripts/make-test-pki (root,
// intermediate, leaves good, server-only, expired, not yet valid and revoked with the CRL, an
// unrelated root, self-signed certificates, a time-stamping authority); osslsigncode signs a
// builder-made image with each leaf, and its own verifier's verdict is the oracle. The tests that
// need them are skipped where openssl or osslsigncode is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analyze_file.h"
#include "authenticode_catalog.h"
#include "authenticode_trust.h"
#include "json_printer.h"
#include "pe_builder.h"
#include "recording_sink.h"
#include "run_process.h"
#include "temp_dir.h"
#include "text_printer.h"

namespace vantrel::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kRoot = "/CN=Vantrel Test Root/O=Vantrel Test";
constexpr const char* kIntermediate = "/CN=Vantrel Test Intermediate/O=Vantrel Test";
constexpr const char* kJune2020 = "2020-06-01T00:00:00Z";
constexpr const char* kJune2020Unix = "1590969600";

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PeImage Unsigned() {
  return PeBuilder(Layout::Pe32Plus).section(".text", 0x60000020, std::vector<std::uint8_t>(64, 0xC3)).build();
}

// The PKI, made once per run, and osslsigncode to sign and verify with it.
class TrustKit {
 public:
  static const TrustKit* Get() {
    static const std::unique_ptr<TrustKit> kit = Make();
    return kit.get();
  }

  std::string pki(const std::string& name) const { return pki_ + "/" + name; }

  // The unsigned image signed with a leaf of the PKI (name without .pem), its issuer beside it
  // (chain.pem, or the one given with "-ac" in extra).
  std::vector<std::uint8_t> Sign(const std::string& leaf, const std::vector<std::string>& extra = {}) const {
    const std::string input = folder_.write("in-" + std::to_string(++files_) + ".exe", Unsigned().bytes);
    const std::string output = folder_.file("out-" + std::to_string(files_) + ".exe");
    std::vector<std::string> args = {"osslsigncode", "sign", "-certs", pki(leaf + ".pem"), "-key", pki(leaf + ".key")};
    if (leaf.starts_with("leaf-") && std::find(extra.begin(), extra.end(), "-ac") == extra.end())
      args.insert(args.end(), {"-ac", pki("chain.pem")});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-in", input, "-out", output});
    const ProcessResult result = RunProcess(osslsigncode_, args);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    return ReadBytes(output);
  }

  // The unsigned image signed with a leaf and a legacy counter-signature by the time-stamping
  // certificate tsa, made now (scripts/sign-with-legacy-timestamp serves it on 127.0.0.1).
  std::vector<std::uint8_t> SignWithCounterSignature(const std::string& leaf, const std::string& tsa) const {
    const std::string input = folder_.write("in-" + std::to_string(++files_) + ".exe", Unsigned().bytes);
    const std::string output = folder_.file("out-" + std::to_string(files_) + ".exe");
    const ProcessResult result =
        RunProcess(VANTREL_SCRIPTS_DIR "/sign-with-legacy-timestamp",
                   {"sign-with-legacy-timestamp", pki_, tsa, leaf, input, output});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return ReadBytes(output);
  }

  // osslsigncode's own verdict on the bytes: true when it trusts the signature.
  bool OsslsigncodeTrusts(const std::vector<std::uint8_t>& bytes, const std::string& caFile, const std::string& crlFile,
                          const std::string& tsaCaFile) const {
    const std::string path = folder_.write("verify-" + std::to_string(++files_) + ".exe", bytes);
    std::vector<std::string> args = {"osslsigncode", "verify", "-CAfile", caFile, "-in", path};
    if (!crlFile.empty()) args.insert(args.end(), {"-CRLfile", crlFile});
    if (!tsaCaFile.empty()) args.insert(args.end(), {"-TSA-CAfile", tsaCaFile});
    return RunProcess(osslsigncode_, args).exitStatus == 0;
  }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    return folder_.write(name, bytes);
  }

  // A catalog listing the SHA-256 digest (hex) as its one member, tagged as Windows tags members
  // (the digest in upper-case hex, UTF-16LE): the list's DER from openssl asn1parse -genconf,
  // signed by openssl cms with the leaf.
  std::string Catalog(const std::string& name, const std::string& digest, const std::string& leaf) const {
    std::string tag;
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : digest) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      tag += kHex[upper >> 4];
      tag += kHex[upper & 0xF];
      tag += "00";
    }
    const std::string config = "asn1=SEQUENCE:ctl\n[ctl]\nusage=SEQUENCE:usage\n"
                               "listid=FORMAT:HEX,OCTETSTRING:01020304\nthisupdate=UTCTIME:250101000000Z\n"
                               "alg=SEQUENCE:memberalg\nsubjects=SEQUENCE:subjects\n"
                               "[usage]\nu=OID:1.3.6.1.4.1.311.12.1.1\n"
                               "[memberalg]\na=OID:1.3.6.1.4.1.311.12.1.2\np=NULL\n"
                               "[subjects]\ns1=SEQUENCE:subject\n"
                               "[subject]\ntag=FORMAT:HEX,OCTETSTRING:" + tag + "\nattrs=SET:attributes\n"
                               "[attributes]\na1=SEQUENCE:indirect_attribute\n"
                               "[indirect_attribute]\ntype=OID:1.3.6.1.4.1.311.2.1.4\nvalues=SET:indirect_values\n"
                               "[indirect_values]\nv=SEQUENCE:indirect\n"
                               "[indirect]\ndata=SEQUENCE:image_data\ndigest=SEQUENCE:digest_info\n"
                               "[image_data]\ntype=OID:1.3.6.1.4.1.311.2.1.15\n"
                               "[digest_info]\nalg=SEQUENCE:sha256\ndigest=FORMAT:HEX,OCTETSTRING:" + digest + "\n"
                               "[sha256]\noid=OID:sha256\np=NULL\n";
    const std::string configPath = folder_.write(name + ".cnf", std::vector<std::uint8_t>(config.begin(), config.end()));
    const std::string list = folder_.file(name + ".ctl");
    const std::string catalog = folder_.file(name);
    const std::string openssl = FindProgram("openssl");
    EXPECT_EQ(RunProcess(openssl, {"openssl", "asn1parse", "-genconf", configPath, "-out", list, "-noout"}).exitStatus, 0);
    const ProcessResult signedList =
        RunProcess(openssl, {"openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-econtent_type",
                             "1.3.6.1.4.1.311.10.1", "-in", list, "-signer", pki(leaf + ".pem"), "-inkey",
                             pki(leaf + ".key"), "-certfile", pki("chain.pem"), "-out", catalog});
    EXPECT_EQ(signedList.exitStatus, 0) << signedList.err;
    return catalog;
  }

 private:
  static std::unique_ptr<TrustKit> Make() {
    auto kit = std::make_unique<TrustKit>();
    kit->osslsigncode_ = FindProgram("osslsigncode");
    if (kit->osslsigncode_.empty() || FindProgram("openssl").empty()) return nullptr;
    kit->pki_ = SharedPki();
    return kit->pki_.empty() ? nullptr : std::move(kit);
  }

  // Each test runs in a process of its own: the PKI is made once per build folder (and version of
  // the script), into a folder of its own that is then renamed into place, so that tests run at
  // once never see half of it. Its certificates stay valid for years.
  static std::string SharedPki() {
    const char* script = VANTREL_SCRIPTS_DIR "/make-test-pki";
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(script, error).time_since_epoch().count();
    const std::string version = std::to_string(std::filesystem::file_size(script, error)) + "-" + std::to_string(stamp);
    const std::string shared = std::string(VANTREL_TEST_PKI_DIR) + "/" + version;
    if (std::filesystem::exists(shared + "/done")) return shared;
    const std::string fresh = std::string(VANTREL_TEST_PKI_DIR) + "/making-" + std::to_string(::getpid());
    std::filesystem::remove_all(fresh, error);
    const ProcessResult made = RunProcess(script, {"make-test-pki", fresh});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    if (made.exitStatus != 0) return {};
    std::ofstream(fresh + "/done").put('\n');
    std::filesystem::rename(fresh, shared, error);
    if (error) std::filesystem::remove_all(fresh, error);  // another test's came first
    return std::filesystem::exists(shared + "/done") ? shared : std::string();
  }

  TempDir folder_;
  std::string pki_;
  std::string osslsigncode_;
  mutable unsigned files_ = 0;
};

#define REQUIRE_TRUST_KIT(kit)            \
  const TrustKit* kit = TrustKit::Get(); \
  if (kit == nullptr) GTEST_SKIP() << "openssl or osslsigncode is missing: no test PKI"

TrustSources Sources(std::string caFile, std::string caPath, std::string crlFile,
                     std::optional<std::int64_t> time = std::nullopt) {
  TrustSources sources;
  sources.caFile = std::move(caFile);
  sources.caPath = std::move(caPath);
  sources.crlFile = std::move(crlFile);
  sources.time = time;
  return sources;
}

struct Checked {
  Json json;          // the whole document
  std::string block;  // the text of the signature block
};

Checked Check(const std::vector<std::uint8_t>& bytes, const TrustStore* trust, bool wholeFile = true,
              const CatalogSet* catalogs = nullptr) {
  const AnalysisOptions options{.allBlocks = true, .wholeFile = wholeFile, .trust = trust, .catalogs = catalogs};
  Checked checked;
  RecordingSink sink;
  TextPrinter text(sink);
  EXPECT_EQ(AnalyzeBytes(bytes, "/fixtures/signed.exe", "signed.exe", text, options).kind,
            AnalysisOutcome::Kind::Analysed);
  checked.block = Render(Block(sink.lines, catalogs != nullptr ? "[ Catalog ]" : "[ Signatures ]"));
  std::string output;
  JsonPrinter json([&output](std::string_view part) { output.append(part); });
  AnalyzeBytes(bytes, "/fixtures/signed.exe", "signed.exe", json, options);
  checked.json = Json::parse(output);
  return checked;
}

std::vector<std::string> ChainOf(const Json& signature) {
  std::vector<std::string> chain;
  for (const Json& link : signature["chain"]) chain.push_back(link["subject"]);
  return chain;
}

std::vector<std::uint8_t> Flipped(std::vector<std::uint8_t> bytes, std::uint64_t offset) {
  bytes[offset] ^= 0x55;
  return bytes;
}

// Each verdict, and its reason, against osslsigncode's on the same file and roots.
TEST(SignatureTrust, VerdictsAgreeWithOsslsigncode) {
  REQUIRE_TRUST_KIT(kit);
  const std::vector<std::uint8_t> good = kit->Sign("leaf-good");
  const std::uint64_t text = Unsigned().sections[0].pointerToRawData;
  const std::uint32_t tableOffset = 0x400;  // the unsigned image's size: the table follows it
  const std::uint32_t entryLength = good[tableOffset] | good[tableOffset + 1] << 8 | good[tableOffset + 2] << 16;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* caFile;
    const char* crlFile;
    const char* error;  // null: trusted
  } kCases[] = {
      {"good leaf", good, "root.pem", "", nullptr},
      {"good leaf, CRLs given", good, "root.pem", "crl.pem", nullptr},
      {"leaf for servers only", kit->Sign("leaf-server"), "root.pem", "", "no_code_signing_usage"},
      {"expired leaf", kit->Sign("leaf-expired"), "root.pem", "", "expired"},
      {"leaf not yet valid", kit->Sign("leaf-future"), "root.pem", "", "not_yet_valid"},
      {"revoked leaf", kit->Sign("leaf-revoked"), "root.pem", "crl.pem", "revoked"},
      {"revoked leaf, no CRL given", kit->Sign("leaf-revoked"), "root.pem", "", nullptr},
      {"unrelated root", good, "other-root.pem", "", "incomplete_chain"},
      {"self-signed signer", kit->Sign("self"), "root.pem", "", "untrusted_root"},
      {"tampered code", Flipped(good, text + 5), "root.pem", "", "digest_mismatch"},
      // The RSA signature value ends the SignerInfo, the last thing in the entry.
      {"tampered signature", Flipped(good, tableOffset + entryLength - 10), "root.pem", "", "bad_signature"},
      {"expired and tampered: the digest comes first", Flipped(kit->Sign("leaf-expired"), text), "root.pem", "",
       "digest_mismatch"},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const std::string crl = *each.crlFile != 0 ? kit->pki(each.crlFile) : "";
    const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki(each.caFile), "", crl));
    const Checked checked = Check(each.bytes, trust.get());
    const Json& signature = checked.json["signatures"][0];
    const bool trusted = each.error == nullptr;
    EXPECT_EQ(signature["trusted"], trusted) << signature.dump(1);
    EXPECT_EQ(signature.contains("trust_error"), !trusted);
    if (!trusted) {
      EXPECT_EQ(signature["trust_error"], each.error);
    }
    EXPECT_EQ(kit->OsslsigncodeTrusts(each.bytes, kit->pki(each.caFile), crl, ""), trusted);
    if (trusted) {
      EXPECT_EQ(ChainOf(signature).back(), kRoot);
      EXPECT_NE(checked.block.find(std::string("G|Trusted            : yes (") + kRoot + ")\n"), std::string::npos)
          << checked.block;
    } else {
      EXPECT_NE(checked.block.find("W|Trusted            : no ("), std::string::npos) << checked.block;
    }
  }
}

// A loop among the embedded certificates, and a bag of them, cost no more than the cap: the bag's
// 120 certificates sort before the intermediate (DER orders a SET by encoding, and theirs are
// shorter), which lies past the first 100 and is not tried.
TEST(SignatureTrust, BoundedChainBuilding) {
  REQUIRE_TRUST_KIT(kit);
  std::string bag;
  for (const char* name : {"bag.pem", "chain.pem"}) {
    const std::vector<std::uint8_t> bytes = ReadBytes(kit->pki(name));
    bag.append(bytes.begin(), bytes.end());
  }
  const std::string bagFile = kit->write("bag-chain.pem", std::vector<std::uint8_t>(bag.begin(), bag.end()));
  const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki("root.pem"), "", ""));
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t certificates;
  } kCases[] = {
      {"two CAs that issued each other", kit->Sign("leaf-loop", {"-ac", kit->pki("loop-chain.pem")}), 3},
      {"the intermediate behind 120 others", kit->Sign("leaf-good", {"-ac", bagFile}), 122},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const Json signature = Check(each.bytes, trust.get()).json["signatures"][0];
    EXPECT_EQ(signature["number_of_certificates"], each.certificates);
    EXPECT_EQ(signature["trusted"], false);
    EXPECT_EQ(signature["trust_error"], "incomplete_chain");
    EXPECT_LE(signature["chain"].size(), 3u);
  }
}

TEST(SignatureTrust, ChainFromLeafToRoot) {
  REQUIRE_TRUST_KIT(kit);
  const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki("root.pem"), "", ""));
  const Json signature = Check(kit->Sign("leaf-good"), trust.get()).json["signatures"][0];
  EXPECT_EQ(ChainOf(signature),
            (std::vector<std::string>{"/CN=Vantrel Good Signer/O=Vantrel Test", kIntermediate, kRoot}));
  // A chain that stops short shows how far it got.
  const std::shared_ptr<const TrustStore> other = TrustStore::Load(Sources(kit->pki("other-root.pem"), "", ""));
  EXPECT_EQ(ChainOf(Check(kit->Sign("leaf-good"), other.get()).json["signatures"][0]).back(), kIntermediate);
}

// A time stamp gives the time of the check only when it verifies and its own chain reaches a
// root of the bundle; otherwise the check is made now, or at --trust-time.
TEST(SignatureTrust, TimeOfTheCheck) {
  REQUIRE_TRUST_KIT(kit);
  const auto stamp = [&](const std::string& authority) {
    return std::vector<std::string>{"-TSA-certs", kit->pki(authority + ".pem"), "-TSA-key",
                                    kit->pki(authority.substr(0, authority.find("-chain")) + ".key"), "-TSA-time",
                                    kJune2020Unix};
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::int64_t> time;
    const char* error;
  } kCases[] = {
      {"expired leaf, trusted time stamp of its time", kit->Sign("leaf-expired", stamp("tsa-chain")), std::nullopt,
       nullptr},
      {"expired leaf, time stamp from an authority no root vouches for", kit->Sign("leaf-expired", stamp("tsa-self")),
       std::nullopt, "expired"},
      {"expired leaf, checked at a time it was valid", kit->Sign("leaf-expired"), ParseTrustTime(kJune2020), nullptr},
      {"good leaf, checked before it was issued", kit->Sign("leaf-good"), ParseTrustTime(kJune2020), "not_yet_valid"},
      {"the time stamp wins over --trust-time", kit->Sign("leaf-expired", stamp("tsa-chain")),
       ParseTrustTime("2030-01-01T00:00:00Z"), nullptr},
      // A legacy counter-signature made now, the leaf checked before it was issued unless the
      // counter-signature gives the time.
      {"trusted counter-signature", kit->SignWithCounterSignature("leaf-good", "tsa"), ParseTrustTime(kJune2020),
       nullptr},
      {"counter-signature from an authority no root vouches for", kit->SignWithCounterSignature("leaf-good", "tsa-self"),
       ParseTrustTime(kJune2020), "not_yet_valid"},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki("root.pem"), "", "", each.time));
    const Json signature = Check(each.bytes, trust.get()).json["signatures"][0];
    EXPECT_EQ(signature["trusted"], each.error == nullptr) << signature.dump(1);
    if (each.error != nullptr) {
      EXPECT_EQ(signature["trust_error"], each.error);
    }
    if (!each.time) {
      EXPECT_EQ(kit->OsslsigncodeTrusts(each.bytes, kit->pki("root.pem"), "", kit->pki("root.pem")),
                each.error == nullptr);
    }
  }
}

TEST(SignatureTrust, NothingClaimedUnchecked) {
  REQUIRE_TRUST_KIT(kit);
  const std::vector<std::uint8_t> good = kit->Sign("leaf-good");
  const Checked plain = Check(good, nullptr);
  const Json& signature = plain.json["signatures"][0];
  EXPECT_FALSE(signature.contains("trusted"));
  EXPECT_FALSE(signature.contains("chain"));
  EXPECT_EQ(plain.block.find("Trusted"), std::string::npos);

  // Without the file's digest the signature cannot be trusted, nor said untrusted.
  const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki("root.pem"), "", ""));
  const Checked partial = Check(good, trust.get(), false);
  EXPECT_FALSE(partial.json["signatures"][0].contains("trusted"));
  EXPECT_NE(partial.block.find("G|Trusted            : - (the whole file is not read)\n"), std::string::npos);
}

TEST(SignatureTrust, NegativeSerialKeepsItsSign) {
  REQUIRE_TRUST_KIT(kit);
  const Json signature = Check(kit->Sign("negative"), nullptr).json["signatures"][0];
  EXPECT_EQ(signature["serial"], "-05");
  EXPECT_EQ(signature["certificates"][0]["serial"], "-05");
}

// A file is signed by a catalog that lists its Authenticode digest; the catalog's signature is
// checked like an embedded one.
TEST(SignatureTrust, Catalogs) {
  REQUIRE_TRUST_KIT(kit);
  const std::vector<std::uint8_t> listed = Unsigned().bytes;
  std::vector<std::uint8_t> other = listed;
  other[Unsigned().sections[0].pointerToRawData] ^= 1;
  // osslsigncode's own digest of the image: signing leaves every byte it covers as it was.
  const std::string digest = Check(kit->Sign("leaf-good"), nullptr).json["signatures"][0]["digest"];
  const std::string good = kit->Catalog("good.cat", digest, "leaf-good");
  std::vector<std::uint8_t> tamperedBytes = ReadBytes(good);
  tamperedBytes[tamperedBytes.size() - 10] ^= 0x55;  // inside the signature value, the last thing
  const std::string tampered = kit->write("tampered.cat", tamperedBytes);
  const std::shared_ptr<const TrustStore> trust = TrustStore::Load(Sources(kit->pki("root.pem"), "", ""));

  const struct {
    const char* name;
    std::vector<std::string> catalogs;
    const std::vector<std::uint8_t>* file;
    Json expected;  // the catalog object; its path is only checked to be there, the chain below
  } kCases[] = {
      {"listed", {good}, &listed, {{"listed", true}, {"path", good}, {"member", "UPPER"}, {"verified", true},
                                   {"trusted", true}}},
      {"not listed", {good}, &other, {{"listed", false}}},
      {"listed in the second catalog", {kit->Catalog("other.cat", std::string(64, '0'), "leaf-good"), good}, &listed,
       {{"listed", true}, {"path", good}, {"member", "UPPER"}, {"verified", true}, {"trusted", true}}},
      {"a catalog whose signature is bent", {tampered}, &listed,
       {{"listed", true}, {"path", tampered}, {"member", "UPPER"}, {"verified", false}, {"trusted", false},
        {"trust_error", "bad_signature"}}},
      {"a catalog signed by an expired leaf", {kit->Catalog("expired.cat", digest, "leaf-expired")}, &listed,
       {{"listed", true}, {"path", "expired.cat"}, {"member", "UPPER"},
        {"verified", true}, {"trusted", false}, {"trust_error", "expired"}}},
  };
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    const std::shared_ptr<const CatalogSet> catalogs = CatalogSet::Load(each.catalogs, trust.get());
    const Checked checked = Check(*each.file, trust.get(), true, catalogs.get());
    Json catalog = checked.json["catalog"];
    Json expected = each.expected;
    if (expected.contains("member")) expected["member"] = upper;
    expected.erase("path");
    EXPECT_EQ(catalog.contains("path"), each.expected.contains("path"));
    if (catalog.contains("trusted") && catalog["trusted"] == true) {
      EXPECT_EQ(ChainOf(catalog).back(), kRoot);
    }
    catalog.erase("path");
    catalog.erase("chain");
    EXPECT_EQ(catalog, expected);
  }
  // The text of the listed case.
  const std::shared_ptr<const CatalogSet> catalogs = CatalogSet::Load({good}, trust.get());
  EXPECT_EQ(Check(listed, trust.get(), true, catalogs.get()).block,
            "C|[ Catalog ]\nG|Catalog            : " + good + "\nG|Member             : " + upper +
                "\nG|Verified           : yes\nG|Trusted            : yes (" + kRoot + ")\nG|\n");

  for (const std::string& bad : {kit->pki("root.pem"), kit->pki("missing.cat")}) {
    SCOPED_TRACE(bad);
    try {
      CatalogSet::Load({bad}, nullptr);
      ADD_FAILURE() << "loaded";
    } catch (const CatalogError& error) {
      EXPECT_NE(std::string(error.what()).find("catalog '" + bad + "'"), std::string::npos) << error.what();
    }
  }
}

TEST(TrustSources, BadSourcesNameTheFile) {
  REQUIRE_TRUST_KIT(kit);
  const std::string notPem = kit->write("not-pem.der", std::vector<std::uint8_t>(64, 0x30));
  const std::string corruptText = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  const std::string corrupt = kit->write("corrupt.pem", std::vector<std::uint8_t>(corruptText.begin(), corruptText.end()));
  const std::string emptyFolder = kit->write("empty.d", {}) + ".d";
  const std::string rootFolder = kit->write("roots", {}) + ".d";
  std::filesystem::create_directories(emptyFolder);
  std::filesystem::create_directories(rootFolder);
  std::filesystem::copy_file(kit->pki("root.pem"), rootFolder + "/root.pem");
  std::filesystem::copy_file(notPem, rootFolder + "/not-pem.der");
  const struct {
    const char* name;
    TrustSources sources;
    int status;  // 0: loads
    const char* message;
  } kCases[] = {
      {"missing CA file", Sources("/nonexistent/roots.pem", "", ""), 2, "CA file '/nonexistent/roots.pem'"},
      {"CA file is a folder", Sources(rootFolder, "", ""), 2, "it is a folder"},
      {"CA file not PEM", Sources(notPem, "", ""), 64, "holds no PEM certificate"},
      {"CA file with a block that does not decode", Sources(corrupt, "", ""), 64, "is not valid PEM"},
      {"CRL file with no CRL", Sources(kit->pki("root.pem"), "", kit->pki("root.pem")), 64, "holds no PEM CRL"},
      {"missing CRL file", Sources(kit->pki("root.pem"), "", "/nonexistent/crl.pem"), 2, "CRL file"},
      {"missing folder", Sources("", "/nonexistent/roots.d", ""), 2, "CA folder '/nonexistent/roots.d'"},
      {"folder without certificates", Sources("", emptyFolder, ""), 64, "holds no PEM certificate"},
      {"folder: files that are no PEM are passed over", Sources("", rootFolder, ""), 0, ""},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.name);
    try {
      const std::shared_ptr<const TrustStore> trust = TrustStore::Load(each.sources);
      EXPECT_EQ(each.status, 0);
      EXPECT_EQ(Check(kit->Sign("leaf-good"), trust.get()).json["signatures"][0]["trusted"], true);
    } catch (const TrustSourceError& error) {
      EXPECT_EQ(error.status(), each.status);
      EXPECT_NE(std::string(error.what()).find(each.message), std::string::npos) << error.what();
    }
  }
}

TEST(TrustSources, TrustTimeText) {
  const struct {
    const char* text;
    std::optional<std::int64_t> time;
  } kCases[] = {
      {"2020-06-01T00:00:00Z", 1590969600},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2020-06-01T24:00:00Z", std::nullopt},
      {"2020-06-01 00:00:00Z", std::nullopt},
      {"2020-06-01T00:00:00", std::nullopt},
      {"2020-6-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& each : kCases) EXPECT_EQ(ParseTrustTime(each.text), each.time) << each.text;
}

}  // namespace
}  // namespace vantrel::testing
