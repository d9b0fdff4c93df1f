/*
 * Defines an Authenticode routine that reads nothing and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpAuthenticode(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
