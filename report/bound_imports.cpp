/*
 * Defines DumpBoundImports with an empty body, so calling it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpBoundImports(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
