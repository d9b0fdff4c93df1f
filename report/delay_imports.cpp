/*
 * Defines the delay import block with an empty body: it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpDelayImports(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
