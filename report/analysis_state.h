#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "byte_view.h"

namespace vantrel {

// What one analysis knows about the file; created zeroed for every analysis.
struct AnalysisState {
  explicit AnalysisState(std::span<const std::uint8_t> bytes) : view(bytes), fileSize(bytes.size()) {}

  ByteView view;
  std::uint64_t fileSize;
  std::uint16_t numberOfSections = 0;
  std::uint16_t sizeOfOptionalHeader = 0;
  bool isPE32Plus = false;
  std::uint32_t exportDirectoryRva = 0;
  std::uint32_t exportDirectorySize = 0;
  std::uint32_t importDirectoryRva = 0;
  std::uint64_t sectionTable = 0;

  // RvaToFileDelta's copy of the section table, made on its first call (after the section block
  // has read every header): for each header the highest raw-data end so far and its delta.
  struct SectionSpan {
    std::uint32_t highestEnd;
    std::uint32_t delta;
  };
  std::vector<SectionSpan> sectionSpans;
  bool sectionSpansReady = false;
};

}  // namespace vantrel
