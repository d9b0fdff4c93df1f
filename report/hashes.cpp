/*
 * Supplies a DumpHashes that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpHashes(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
