// SPDX-License-Identifier: Apache-2.0
#include <bit>
#include <cstdint>
#include <optional>

#include "dump_routines.h"
#include "named.h"
#include "pe_layout.h"
#include "rich_header.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kDosHeaderEnd = 0x40;
constexpr std::uint32_t kRichMarker = 0x68636952;  // "Rich"
constexpr std::uint32_t kDansMarker = 0x536E6144;  // "DanS"

// Product ids (the high half of a comp id) of the Visual Studio 2015 and later tools, and the two
// that mark objects without a tool record.
constexpr Named kProducts[] = {
    {0x0000, "Unmarked"},   {0x0001, "Import0"},    {0x00FF, "Cvtres1400"}, {0x0100, "Export1400"},
    {0x0101, "Implib1400"}, {0x0102, "Linker1400"}, {0x0103, "Masm1400"},   {0x0104, "Utc1900_C"},
    {0x0105, "Utc1900_CPP"},
};

// The checksum the linker stores as the key: the start's offset, plus every byte before the
// start (e_lfanew left out) rotated left by its offset, plus every comp id rotated left by its count.
std::uint32_t RichChecksum(const ByteView& view, const RichHeader& header) {
  std::uint32_t sum = static_cast<std::uint32_t>(header.start);
  for (std::uint64_t i = 0; i < header.start; ++i) {
    if (i >= kLfanewOffset && i < kLfanewOffset + 4) continue;
    sum += std::rotl(std::uint32_t{view.u8(i)}, static_cast<int>(i % 32));
  }
  for (std::uint64_t entry = header.start + 16; entry + 8 <= header.end; entry += 8) {
    const std::uint32_t compId = view.u32(entry) ^ header.key;
    const std::uint32_t count = view.u32(entry + 4) ^ header.key;
    sum += std::rotl(compId, static_cast<int>(count % 32));
  }
  return sum;
}

}  // namespace

std::optional<RichHeader> FindRichHeader(const ByteView& view) {
  const std::uint64_t lfanew = view.u32(kLfanewOffset);
  std::uint64_t end = kDosHeaderEnd;
  while (end + 8 <= lfanew && view.u32(end) != kRichMarker) end += 4;
  if (end + 8 > lfanew) return std::nullopt;
  const std::uint32_t key = view.u32(end + 4);
  for (std::uint64_t start = end; start > kDosHeaderEnd;) {
    start -= 4;
    if ((view.u32(start) ^ key) == kDansMarker) return RichHeader{start, end, key};
  }
  return std::nullopt;
}

void DumpRichHeader(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const ByteView& view = image.view();
  const std::optional<RichHeader> header = FindRichHeader(view);
  if (!header) return;
  out.Role(ReportColor::clInactiveCaption);
  out.Text("[ Rich Header ]");
  out.Open("rich_signature", Shape::Object, {header->start, header->end + 8 - header->start});
  out.Role(ReportColor::clGreen);
  out.Values({"offset"}, "Offset   : 0x%X", static_cast<unsigned>(header->start));
  out.Values({"length"}, "Length   : 0x%X", static_cast<unsigned>(header->end + 8 - header->start));
  out.Values({"key"}, "Key      : 0x%X", view.at32(header->end + 4));
  const std::uint32_t checksum = RichChecksum(view, *header);
  const bool valid = checksum == header->key;
  out.ValuesWithSuffix({"checksum"}, valid ? " (valid)" : " (invalid)", "Checksum : 0x%X", checksum);
  out.ExtraBool("checksum_valid", valid);
  out.Open("tools", Shape::Array);
  for (std::uint64_t entry = header->start + 16; entry + 8 <= header->end; entry += 8) {
    const std::uint32_t compId = view.u32(entry) ^ header->key;
    const std::uint32_t count = view.u32(entry + 4) ^ header->key;
    const char* product = NameOf(kProducts, compId >> 16);
    // A pair's values are decoded from its bytes: the comp id's halves and the count.
    out.Open(nullptr, Shape::Object, {entry, 8});
    out.ValuesWithSuffix({"toolid", "version", "times"}, *product != '\0' ? std::string(" (") + product + ")" : "",
                         "\tProdId 0x%04X, Build %u, Count %u", Field<std::uint32_t>{compId >> 16, {entry + 2, 2}},
                         Field<std::uint32_t>{compId & 0xFFFF, {entry, 2}}, Field<std::uint32_t>{count, {entry + 4, 4}});
    if (*product != '\0') out.ExtraText("product", product);
    out.Close();
  }
  out.Close();
  out.Text("");
  out.Close();
}

}  // namespace vantrel
