// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the building and checking of signature chains. The trusted roots and
// CRLs come from the PEM files VANTREL_FUZZ_CA and VANTREL_FUZZ_CRL (fuzz/run makes them with
// scripts/make-test-pki). An input that starts with "MZ" is analysed as a file, every block on,
// through the JSON printer, whose document must parse; any other input is taken for the DER of a
// PKCS#7 SignedData, a certificate table entry's content, and decoded with the chain checked,
// then as a signed catalog.
// Each verdict must hold together: a trusted signature has no reason and a chain, an untrusted
// one exactly one of the known reasons.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "analyze_file.h"
#include "authenticode_catalog.h"
#include "authenticode_pkcs7.h"
#include "authenticode_trust.h"
#include "json_printer.h"

namespace {

std::shared_ptr<const vantrel::TrustStore> trust;

[[noreturn]] void Broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  __builtin_trap();
}

bool KnownReason(std::string_view reason) {
  for (const char* known : {"digest_mismatch", "bad_signature", "incomplete_chain", "untrusted_root", "not_yet_valid",
                            "expired", "no_code_signing_usage", "revoked"})
    if (reason == known) return true;
  return false;
}

void CheckVerdict(const vantrel::TrustVerdict& verdict) {
  if (verdict.trusted != (verdict.error == nullptr)) Broken("trusted with a reason, or untrusted without one");
  if (verdict.error != nullptr && !KnownReason(verdict.error)) Broken("an unknown trust_error");
  if (verdict.trusted && verdict.chain.empty()) Broken("trusted without a chain");
  if (verdict.chain.size() > static_cast<std::size_t>(vantrel::kMaxChainLength) + 1) Broken("a chain past the cap");
}

void CheckDocument(const std::string& output) {
  rapidjson::Document document;
  document.Parse(output.data(), output.size());
  if (document.HasParseError() || !document.IsObject()) Broken("the JSON document does not parse");
  if (!document.HasMember("signatures") || !document["signatures"].IsArray()) return;
  for (const rapidjson::Value& signature : document["signatures"].GetArray()) {
    const bool hasError = signature.HasMember("trust_error");
    if (!signature.HasMember("trusted")) {
      if (hasError) Broken("trust_error without trusted");
      continue;
    }
    if (signature["trusted"].GetBool() == hasError) Broken("trusted and trust_error disagree");
    if (hasError && !KnownReason(signature["trust_error"].GetString())) Broken("an unknown trust_error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* ca = std::getenv("VANTREL_FUZZ_CA");
  if (ca == nullptr) Broken("VANTREL_FUZZ_CA names no PEM file of roots (fuzz/run sets it)");
  vantrel::TrustSources sources;
  sources.caFile = ca;
  if (const char* crl = std::getenv("VANTREL_FUZZ_CRL")) sources.crlFile = crl;
  // A fixed time, so that an input found behaves the same when replayed later.
  sources.time = vantrel::ParseTrustTime("2030-01-01T00:00:00Z");
  trust = vantrel::TrustStore::Load(sources);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
    std::string output;
    vantrel::JsonPrinter printer([&output](std::string_view part) { output.append(part); }, 4 << 20);
    const vantrel::AnalysisOptions options{.allBlocks = true, .splitFilePass = false, .trust = trust.get()};
    vantrel::AnalyzeBytes(bytes, "/fuzz/input.dll", "input.dll", printer, options);
    CheckDocument(output);
    return 0;
  }
  const auto signatures = vantrel::DecodeAuthenticode(bytes, 256, trust.get());
  for (const vantrel::SignatureFacts& signature : signatures.value_or(std::vector<vantrel::SignatureFacts>{})) {
    if (!signature.trust) Broken("a signature decoded with roots has no verdict");
    CheckVerdict(*signature.trust);
  }
  try {
    const vantrel::Catalog catalog =
        vantrel::ParseCatalog("input.cat", std::string(reinterpret_cast<const char*>(data), size), trust.get());
    if (!catalog.trust) Broken("a catalog read with roots has no verdict");
    CheckVerdict(*catalog.trust);
    for (const vantrel::CatalogMember& member : catalog.members)
      if (member.digest.empty()) Broken("a catalog member without a digest");
  } catch (const vantrel::CatalogError&) {
  }
  return 0;
}
