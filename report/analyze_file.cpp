#include "analyze_file.h"

#include <cstdint>

#include "analysis_state.h"
#include "dump_routines.h"
#include "line.h"
#include "mapped_file.h"

namespace vantrel {
namespace {

constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;   // "PE\0\0"
constexpr std::uint64_t kLfanewOffset = 0x3C;

bool IsPeFile(const ByteView& view, std::uint32_t& lfanew) {
  if (!view.contains(0, 2) || view.u16(0) != kDosSignature) return false;
  if (!view.contains(kLfanewOffset, 4)) return false;
  lfanew = view.u32(kLfanewOffset);
  return view.contains(lfanew, 4) && view.u32(lfanew) == kPeSignature;
}

void RunDumpStage(AnalysisState& state, ReportSink& sink, std::uint64_t e) {
  DumpFileHeader(state, sink, e + 4);
  if (state.isPE32Plus) {
    DumpOptionalHeader64(state, sink, e + 24);
  } else {
    DumpOptionalHeader32(state, sink, e + 24);
  }
  DumpDataDirectories(state, sink, e + (state.isPE32Plus ? 136 : 120));
  // The section table follows the optional header, whose length the file header gives.
  DumpSectionHeaders(state, sink, e + 24 + state.sizeOfOptionalHeader);
  if (state.isPE32Plus) {
    DumpImports64(state, sink);
  } else {
    DumpImports32(state, sink);
  }
  DumpExports(state, sink);
}

// Everything from clearing the report to the end of the dump stage; the caller releases the
// file and scrolls. Catches every error: nothing escapes to the window.
void WriteReport(std::span<const std::uint8_t> bytes, const std::string& droppedPath, const std::string& fileTitle,
                 const std::string& captionText, ReportSink& sink, AnalysisHost& host) {
  AnalysisState state(bytes);
  try {
    sink.Clear();
    host.SetTitle(captionText + " : " + droppedPath);
    std::uint32_t lfanew = 0;
    sink.SetColor(ReportColor::clHighlight);
    if (!IsPeFile(state.view, lfanew)) {
      sink.AddLine("NO PE File");
      sink.AddLine("");
      return;
    }
    sink.AddLine("Full Path : " + droppedPath);
    Line line;
    sink.AddLine(line.format("File Name : %s", fileTitle.c_str()));
    sink.AddLine("");
    RunDumpStage(state, sink, lfanew);
  } catch (...) {
    host.ShowErrorBox("Analysis Error", "Vantrel");
    try {
      sink.AddLine("");
    } catch (...) {
      // A sink that refuses even the closing blank line must not turn the report into a crash.
    }
  }
}

}  // namespace

int AnalyzeFile(const std::string& droppedPath, const std::string& fileTitle, const std::string& captionText,
                ReportSink& sink, AnalysisHost& host, std::string* readErrorReason) {
  {
    std::optional<MappedFile> file = MappedFile::Open(droppedPath, readErrorReason);
    if (!file) return kStatusReadFileError;
    WriteReport(file->bytes(), droppedPath, fileTitle, captionText, sink, host);
  }
  sink.ScrollToTop();
  return kStatusAnalysed;
}

int AnalyzeBytes(std::span<const std::uint8_t> bytes, const std::string& droppedPath, const std::string& fileTitle,
                 const std::string& captionText, ReportSink& sink, AnalysisHost& host) {
  WriteReport(bytes, droppedPath, fileTitle, captionText, sink, host);
  sink.ScrollToTop();
  return kStatusAnalysed;
}

}  // namespace vantrel

