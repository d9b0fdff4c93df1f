/*
 * Gives 0 as the checksum of every image and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

std::uint32_t ComputedPeChecksum(const ImageContext&) { return 0; }

void DumpChecksum(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
