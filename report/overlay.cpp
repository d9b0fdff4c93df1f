/*
 * Supplies a DumpOverlay that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpOverlay(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
