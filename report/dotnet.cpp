/*
 * Defines DumpDotNet with an empty body: a call leaves the report unchanged.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpDotNet(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
