// SPDX-License-Identifier: Apache-2.0
#include <optional>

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
  // Asked for before anything is printed: a failed pass is the pass's failure, not this block's.
  // Without the whole-file facts only the stored value is shown.
  const std::optional<std::uint32_t> computed =
      image.wholeFile() ? std::optional<std::uint32_t>(ComputedPeChecksum(image)) : std::nullopt;
  out.Title("[ Checksum ]");
  out.Role(ReportColor::clGreen);
  out.Open("checksum", Shape::Object);
  out.ValuesWithSuffix({"stored"}, stored == 0 ? " (none)" : "", "Stored   : 0x%X", stored);
  if (computed) {
    if (*computed != stored) out.Role(ReportColor::clWarning);
    out.ValuesWithSuffix({"computed"}, *computed == stored ? " (matches)" : " (does not match)", "Computed : 0x%X",
                         *computed);
    out.ExtraBool("matches", *computed == stored);
    out.Role(ReportColor::clGreen);
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
