/*
 * Defines DumpResources with an empty body, so it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpResources(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
