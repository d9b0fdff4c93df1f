/*
 * Supplies a DumpLoadConfig that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpLoadConfig(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
