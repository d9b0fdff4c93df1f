// SPDX-License-Identifier: Apache-2.0
#include "dump_routines.h"
#include "file_pass.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kCheckSumField = 64;  // inside the optional header, in both layouts

}  // namespace

std::uint32_t ComputedPeChecksum(const ImageContext& image) {
  const std::optional<std::uint32_t> checksum = FilePassChecksum(image);
  // Only a failed pass leaves it unknown; its error then says why.
  if (!checksum) WholeFilePass(image);
  return checksum.value_or(0);
}

void DumpChecksum(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::uint32_t stored = image.view().u32(image.optionalHeader() + kCheckSumField);
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ Checksum ]");
  out.Role(ReportColor::clGreen);
  out.Open("checksum", Shape::Object);
  out.ValuesWithSuffix({"stored"}, stored == 0 ? " (none)" : "", "Stored   : 0x%X", stored);
  if (!image.wholeFile()) {
    // Computing it would read the whole file: the stored value alone is shown.
    out.Close();
    out.Text("");
    return;
  }
  const std::uint32_t computed = ComputedPeChecksum(image);
  out.ValuesWithSuffix({"computed"}, computed == stored ? " (matches)" : " (does not match)", "Computed : 0x%X",
                       computed);
  out.ExtraBool("matches", computed == stored);
  out.Close();
  out.Text("");
}

}  // namespace vantrel
