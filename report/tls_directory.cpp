/*
 * Defines DumpTlsDirectory with an empty body, so it prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpTlsDirectory(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
