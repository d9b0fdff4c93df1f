/*
 * Supplies a DumpIcons that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpIcons(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
