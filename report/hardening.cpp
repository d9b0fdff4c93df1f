/*
 * Supplies a DumpHardening that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpHardening(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
