/*
 * Defines a base relocations routine that reads nothing and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpBaseRelocations(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
