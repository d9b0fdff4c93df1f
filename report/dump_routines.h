#pragma once

#include <cstdint>
#include <string>

#include "analysis_state.h"
#include "report_sink.h"

namespace vantrel {

// One routine per report block, in report order. Each reads the file only through state.view;
// a read outside the file throws AnalysisError, which the analysis driver catches.
void DumpFileHeader(AnalysisState& state, ReportSink& sink, std::uint64_t offset);
void DumpOptionalHeader32(AnalysisState& state, ReportSink& sink, std::uint64_t offset);
void DumpOptionalHeader64(AnalysisState& state, ReportSink& sink, std::uint64_t offset);
void DumpDataDirectories(AnalysisState& state, ReportSink& sink, std::uint64_t directoryOffset);
void DumpSectionHeaders(AnalysisState& state, ReportSink& sink, std::uint64_t sectionTableOffset);
void DumpImports32(AnalysisState& state, ReportSink& sink);
void DumpImports64(AnalysisState& state, ReportSink& sink);
void DumpExports(AnalysisState& state, ReportSink& sink);

// The delta that turns rva into a file offset: offset = rva - delta, modulo 2^32.
std::uint32_t RvaToFileDelta(AnalysisState& state, std::uint32_t rva);

// A 32-bit time stamp as "(Tue Jul 14 08:41:00 2009)": UTC plus nine hours.
std::string FormatTimeStamp(std::uint32_t stamp);

}  // namespace vantrel
