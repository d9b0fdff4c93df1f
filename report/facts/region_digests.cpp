// SPDX-License-Identifier: Apache-2.0
#include "region_digests.h"

namespace vantrel {

void DescribeRegionDigests(ReportPrinter& out, const FilePass::Region& region, RegionMeasure measure) {
  const Place place{region.offset, region.size};
  if (!region.md5.empty()) out.ExtraText("md5", region.md5, place);
  if (!region.sha256.empty()) out.ExtraText("sha256", region.sha256, place);
  if (measure == RegionMeasure::Chi2) {
    out.ExtraNumber("chi2", region.chi2);
  } else {
    out.ExtraNumber("entropy", region.entropy);
  }
}

}  // namespace vantrel
