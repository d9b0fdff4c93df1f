#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "report_sink.h"

namespace vantrel {

inline constexpr int kStatusAnalysed = 1;
inline constexpr int kStatusReadFileError = 11;

// Opens droppedPath read-only, maps it and writes its report. Returns kStatusReadFileError when
// the file cannot be opened or mapped (then nothing else has happened, and readErrorReason, if
// given, receives the system's reason), else kStatusAnalysed. Never throws.
int AnalyzeFile(const std::string& droppedPath, const std::string& fileTitle,
                const std::string& captionText, ReportSink& sink, AnalysisHost& host,
                std::string* readErrorReason = nullptr);

// The same analysis over bytes already in memory, as if they had been read from droppedPath.
// Always returns kStatusAnalysed.
int AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& droppedPath,
                 const std::string& fileTitle, const std::string& captionText, ReportSink& sink,
                 AnalysisHost& host);

}  // namespace vantrel
