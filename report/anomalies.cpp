/*
 * Defines an anomalies routine that reads nothing and prints nothing.
 */
#include "dump_routines.h"

namespace vantrel {

void DumpAnomalies(const ImageContext&, ReportPrinter&, const DumpOptions&) {}

}  // namespace vantrel
