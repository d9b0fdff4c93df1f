// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <string>

#include "dump_routines.h"
#include "file_pass.h"
#include "imphash.h"
#include "main_icon.h"
#include "structure_hashes.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 40;

// A similarity hash whose library is missing says why in place of its value.
void SimilarityLine(ReportPrinter& out, const char* key, const char* errorKey, Literal<const char*> format,
                    const std::string& value, const std::string& error) {
  if (!value.empty()) {
    out.Values({key}, format, value.c_str());
  } else if (!error.empty()) {
    out.Values({nullptr}, format, ("- (" + error + ")").c_str());
    out.ExtraText(errorKey, error);
  }
}

}  // namespace

void DumpHashes(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  // Without the whole-file facts only the hashes made from structures are left.
  const FilePass* pass = image.wholeFile() ? &WholeFilePass(image) : nullptr;
  const std::string imphash = ImportHash(image);
  const std::string richHash = RichHash(image);
  const std::string exphash = ExportHash(image);
  out.Title("[ Hashes ]");
  out.Role(ReportColor::clGreen);
  // A digest the crypto library refused to make is left out rather than shown empty.
  if (pass != nullptr) {
    if (!pass->md5.empty()) out.Values({"md5"}, "MD5      : %s", pass->md5.c_str());
    if (!pass->sha1.empty()) out.Values({"sha1"}, "SHA-1    : %s", pass->sha1.c_str());
    if (!pass->sha256.empty()) out.Values({"sha256"}, "SHA-256  : %s", pass->sha256.c_str());
    SimilarityLine(out, "ssdeep", "ssdeep_error", "SSDEEP   : %s", pass->ssdeep, pass->ssdeepError);
    SimilarityLine(out, "tlsh", "tlsh_error", "TLSH     : %s", pass->tlsh, pass->tlshError);
    if (!pass->authentihash.empty())
      out.Values({"authentihash"}, "Authhash : %s", pass->authentihash.c_str());
  }
  if (!imphash.empty()) out.Values({"imphash"}, "Imphash  : %s", imphash.c_str());
  if (!richHash.empty()) out.Values({"rich_hash"}, "Richhash : %s", richHash.c_str());
  if (!exphash.empty()) out.Values({"exphash"}, "Exphash  : %s", exphash.c_str());
  if (const std::optional<MainIcon> icon = FindMainIcon(image)) {
    const Place place{icon->offset, icon->size};
    out.Open("main_icon", Shape::Object, place);
    out.Values({"md5"}, "Icon MD5 : %s", Field<const char*>{icon->md5.c_str(), place});
    if (!icon->dhash.empty()) {
      out.Values({"dhash"}, "dHash    : %s", Field<const char*>{icon->dhash.c_str(), place});
    } else {
      out.Values({nullptr}, "dHash    : - (%s)", icon->error.c_str());
      out.ExtraText("dhash_error", icon->error);
    }
    out.Close();
  }
  // The sections' digests are values of the sections in the structured outputs; the text lists
  // them here, beside the file's.
  if (pass != nullptr && !pass->sections.empty()) {
    const ByteView& view = image.view();
    out.Text("Sections :");
    for (std::size_t index = 0; index < pass->sections.size(); ++index) {
      const FilePass::Region& section = pass->sections[index];
      char name[9] = {};
      view.fixedString(image.sectionTable() + kSectionHeaderSize * index, 8).copy(name, 8);
      char chi2[32];
      std::snprintf(chi2, sizeof chi2, "%.1f", section.chi2);
      out.Values({nullptr, nullptr, nullptr, nullptr, nullptr}, "%2d %-8s : MD5 %s  SHA-256 %s  Chi2 %s",
                 static_cast<int>(index + 1), name, section.md5.c_str(), section.sha256.c_str(), chi2);
    }
  }
  out.Text("");
}

}  // namespace vantrel
