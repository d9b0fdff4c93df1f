// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

#include "image_context.h"
#include "report_printer.h"

namespace vantrel {

// One routine per report block, in report order. Each reads the file only through the image's
// checked reader; a read outside the file throws AnalysisError, which the analysis driver catches.
void DumpFileHeader(const ImageContext& image, ReportPrinter& out);
void DumpOptionalHeader(const ImageContext& image, ReportPrinter& out);
void DumpDataDirectories(const ImageContext& image, ReportPrinter& out);
void DumpSectionHeaders(const ImageContext& image, ReportPrinter& out);
void DumpImports(const ImageContext& image, ReportPrinter& out);
void DumpExports(const ImageContext& image, ReportPrinter& out);

// The blocks beyond the specified report, in report order; each prints nothing when the file has
// no such structure.
class TrustStore;
class CatalogSet;
struct DumpOptions {
  bool relocationList = false;
  // The .NET block lists every type, member, attribute and user string, and the method bodies.
  bool metadataLists = false;
  bool symbolList = false;
  // The roots a signature's chain is checked against; null: no trust is checked or claimed.
  const TrustStore* trust = nullptr;
  // The signed catalogs the file's digest is looked up in; null: none.
  const CatalogSet* catalogs = nullptr;
};
void DumpReadOn(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpDosHeader(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
// What made the file (identification), with a Go program's build info (go_buildinfo).
void DumpIdentification(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpDebugDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpRichHeader(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpDelayImports(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpBoundImports(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpTlsDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpCoffSymbols(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpLoadConfig(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpHardening(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpDotNet(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpBaseRelocations(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpExceptionDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpResources(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpVersionInfo(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpManifest(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpIcons(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpAuthenticode(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpOverlay(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpHashes(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpEntropy(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpChecksum(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);
void DumpAnomalies(const ImageContext& image, ReportPrinter& out, const DumpOptions& options);

// The PE checksum of the file as the loader computes it (the stored CheckSum field counted as 0).
std::uint32_t ComputedPeChecksum(const ImageContext& image);

// A 32-bit time stamp as "(Tue Jul 14 08:41:00 2009)": UTC plus nine hours.
std::string FormatTimeStamp(std::uint32_t stamp);
// The same stamp in ISO 8601, in UTC: "2009-07-13T23:41:00Z".
std::string FormatIsoTimeStamp(std::uint32_t stamp);

}  // namespace vantrel
