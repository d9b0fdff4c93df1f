/*
 * Supplies a DumpManifest that ignores its arguments and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpManifest(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
