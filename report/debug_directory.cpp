/*
 * Defines the debug directory block with an empty body: it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpDebugDirectory(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
