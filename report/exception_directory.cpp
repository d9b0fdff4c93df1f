/*
 * Defines the exception directory block with an empty body: it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpExceptionDirectory(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
