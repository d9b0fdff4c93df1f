/*
 * Defines DumpEntropy with an empty body: this definition measures and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpEntropy(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
