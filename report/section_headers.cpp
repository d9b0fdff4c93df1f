#include <algorithm>
#include <cstdint>

#include "dump_routines.h"
#include "line.h"
#include "named.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 40;

// Bits without a name here (the alignment field among them) show only in the number.
constexpr Named kSectionFlags[] = {
    {0x00000020, "\tCODE"},           {0x00000040, "\tINITIALIZED_DATA"},
    {0x00000080, "\tUNINITIALIZED_DATA"}, {0x00000200, "\tLNK_INFO"},
    {0x00000800, "\tLNK_REMOVE"},     {0x00001000, "\tLNK_COMDAT"},
    {0x01000000, "\tLNK_NRELOC_OVFL"}, {0x02000000, "\tMEM_DISCARDABLE"},
    {0x04000000, "\tMEM_NOT_CACHED"}, {0x08000000, "\tMEM_NOT_PAGED"},
    {0x10000000, "\tMEM_SHARED"},     {0x20000000, "\tMEM_EXECUTE"},
    {0x40000000, "\tMEM_READ"},       {0x80000000, "\tMEM_WRITE"},
};

}  // namespace

void DumpSectionHeaders(AnalysisState& state, ReportSink& sink, std::uint64_t sectionTableOffset) {
  const ByteView& view = state.view;
  state.sectionTable = sectionTableOffset;
  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ IMAGE_SECTION_HEADER ]");
  sink.AddLine("");
  sink.AddLine(line.format("NumberOfSections     : %d", int{state.numberOfSections}));
  sink.AddLine("");
  for (unsigned index = 0; index < state.numberOfSections; ++index) {
    const std::uint64_t header = sectionTableOffset + kSectionHeaderSize * index;
    char name[9] = {};
    view.fixedString(header, 8).copy(name, 8);
    sink.SetColor(ReportColor::clGreen);
    sink.AddLine(line.format("%2d Sction Name       : %s", static_cast<int>(index + 1), name));
    sink.AddLine(line.format("VirtualSize          : 0x%-8X VirtualAddress       : 0x%X", view.u32(header + 8), view.u32(header + 12)));
    sink.AddLine(line.format("SizeOfRawData        : 0x%-8X PointerToRawData     : 0x%X", view.u32(header + 16), view.u32(header + 20)));
    sink.AddLine(line.format("PointerToRelocations : 0x%-8X PointerToLinenumbers : 0x%X", view.u32(header + 24), view.u32(header + 28)));
    sink.AddLine(line.format("NumberOfRelocations  : 0x%-8X NumberOfLinenumbers  : 0x%X", unsigned{view.u16(header + 32)},
                             unsigned{view.u16(header + 34)}));
    const std::uint32_t characteristics = view.u32(header + 36);
    sink.AddLine(line.format("Characteristics      : 0x%X", characteristics));
    for (const Named& flag : kSectionFlags)
      if (characteristics & flag.value) sink.AddLine(flag.text);
    sink.AddLine("");
  }
}

// The first header (in stored order) whose raw data ends at or after rva translates it; there is
// no lower bound. With the highest end seen so far kept per header, that header is the first
// whose running highest end reaches rva, which a binary search finds: a long section table
// costs no more per lookup than a short one.
std::uint32_t RvaToFileDelta(AnalysisState& state, std::uint32_t rva) {
  if (!state.sectionSpansReady) {
    state.sectionSpans.clear();
    state.sectionSpans.reserve(state.numberOfSections);
    std::uint32_t highestEnd = 0;
    for (unsigned index = 0; index < state.numberOfSections; ++index) {
      const std::uint64_t header = state.sectionTable + kSectionHeaderSize * index;
      const std::uint32_t virtualAddress = state.view.u32(header + 12);
      const std::uint32_t end = virtualAddress + state.view.u32(header + 16);  // a 32-bit sum that wraps
      const std::uint32_t delta = virtualAddress - state.view.u32(header + 20);
      highestEnd = std::max(highestEnd, end);
      state.sectionSpans.push_back({highestEnd, delta});
    }
    state.sectionSpansReady = true;
  }
  const auto& spans = state.sectionSpans;
  const auto match = std::lower_bound(spans.begin(), spans.end(), rva,
                                      [](const AnalysisState::SectionSpan& span, std::uint32_t value) {
                                        return span.highestEnd < value;
                                      });
  return match == spans.end() ? 0 : match->delta;
}

}  // namespace vantrel
