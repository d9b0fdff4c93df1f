// SPDX-License-Identifier: Apache-2.0
#include <string>

#include "dump_routines.h"
#include "file_pass.h"
#include "imphash.h"

namespace vantrel {

void DumpHashes(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  // Without the whole-file facts only the imphash, made from the import table, is left.
  const FilePass* pass = image.wholeFile() ? &WholeFilePass(image) : nullptr;
  const std::string imphash = ImportHash(image);
  out.Title("[ Hashes ]");
  out.Role(ReportColor::clGreen);
  // A digest the crypto library refused to make is left out rather than shown empty.
  if (pass != nullptr) {
    if (!pass->md5.empty()) out.Values({"md5"}, "MD5      : %s", pass->md5.c_str());
    if (!pass->sha1.empty()) out.Values({"sha1"}, "SHA-1    : %s", pass->sha1.c_str());
    if (!pass->sha256.empty()) out.Values({"sha256"}, "SHA-256  : %s", pass->sha256.c_str());
  }
  if (!imphash.empty()) out.Values({"imphash"}, "Imphash  : %s", imphash.c_str());
  out.Text("");
}

}  // namespace vantrel
