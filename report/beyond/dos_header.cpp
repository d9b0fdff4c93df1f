// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "dump_routines.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint32_t kRichMarker = 0x68636952;  // "Rich"
constexpr std::uint32_t kDansMarker = 0x536E6144;  // "DanS"
// A DOS stub's message is at least this long; shorter runs of text are code bytes.
constexpr std::size_t kMinMessage = 8;

// IMAGE_DOS_HEADER's single WORDs, by their offsets, with the names python3-pefile gives them.
struct DosWord {
  std::uint64_t offset;
  const char* key;
  const char* format;
};
constexpr DosWord kWords[] = {
    {0x00, "e_magic", "e_magic    : 0x%X"},    {0x02, "e_cblp", "e_cblp     : 0x%X"},
    {0x04, "e_cp", "e_cp       : 0x%X"},       {0x06, "e_crlc", "e_crlc     : 0x%X"},
    {0x08, "e_cparhdr", "e_cparhdr  : 0x%X"},  {0x0A, "e_minalloc", "e_minalloc : 0x%X"},
    {0x0C, "e_maxalloc", "e_maxalloc : 0x%X"}, {0x0E, "e_ss", "e_ss       : 0x%X"},
    {0x10, "e_sp", "e_sp       : 0x%X"},       {0x12, "e_csum", "e_csum     : 0x%X"},
    {0x14, "e_ip", "e_ip       : 0x%X"},       {0x16, "e_cs", "e_cs       : 0x%X"},
    {0x18, "e_lfarlc", "e_lfarlc   : 0x%X"},   {0x1A, "e_ovno", "e_ovno     : 0x%X"},
};
constexpr bool WordLiteralsFit() {
  for (const DosWord& word : kWords)
    if (!LiteralAccepts<unsigned>(word.format)) return false;
  return true;
}
static_assert(WordLiteralsFit());

// The reserved WORD arrays: e_res at 0x1C (4), e_res2 at 0x28 (10).
void DumpReserved(const ByteView& view, ReportPrinter& out, const char* key, std::uint64_t offset, unsigned count) {
  out.Open(key, Shape::Array, {offset, 2ULL * count});
  for (unsigned index = 0; index < count; ++index) {
    const Field<std::uint16_t> word = view.at16(offset + 2 * index);
    out.Open(nullptr, Shape::Object, word.place);
    out.Values({nullptr, nullptr, "value"}, "%-10s [%u] : 0x%X", key, index, word.as<unsigned>());
    out.Close();
  }
  out.Close();
}

// Where the stub ends: at the Rich header's "DanS" when the linker put one behind the stub, or at
// the PE header.
std::uint64_t StubEnd(const ByteView& view, std::uint64_t lfanew) {
  for (std::uint64_t rich = kDosHeaderSize; rich + 8 <= lfanew; rich += 4) {
    if (view.u32(rich) != kRichMarker) continue;
    const std::uint32_t key = view.u32(rich + 4);
    for (std::uint64_t start = kDosHeaderSize; start < rich; start += 4)
      if ((view.u32(start) ^ key) == kDansMarker) return start;
    break;
  }
  return lfanew;
}

// The text a DOS stub prints (INT 21h, AH=09h, up to a "$"): the first long run of printable
// text in the stub, without its "$" and line ends.
std::string_view StubMessage(std::span<const std::uint8_t> stub, std::uint64_t& at) {
  std::size_t start = 0;
  while (start < stub.size()) {
    std::size_t end = start;
    while (end < stub.size() && stub[end] >= 0x20 && stub[end] < 0x7F && stub[end] != '$') ++end;
    if (end - start >= kMinMessage) {
      at = start;
      return {reinterpret_cast<const char*>(stub.data()) + start, end - start};
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

void DumpDosHeader(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const ByteView& view = image.view();
  out.Title("[ IMAGE_DOS_HEADER ]");
  out.Role(ReportColor::clGreen);
  out.Open("dos_header", Shape::Object, {0, kDosHeaderSize});
  for (const DosWord& word : kWords)
    out.Values({word.key}, Literal<unsigned>::FromTable(word.format), view.at16(word.offset).as<unsigned>());
  DumpReserved(view, out, "e_res", 0x1C, 4);
  out.Values({"e_oemid"}, "e_oemid    : 0x%X", view.at16(0x24).as<unsigned>());
  out.Values({"e_oeminfo"}, "e_oeminfo  : 0x%X", view.at16(0x26).as<unsigned>());
  DumpReserved(view, out, "e_res2", 0x28, 10);
  const Field<std::uint32_t> lfanew = view.at32(kLfanewOffset);
  out.Values({"e_lfanew"}, "e_lfanew   : 0x%X", lfanew);
  out.Close();

  // The stub lies between the DOS header and the PE header (or a Rich header before it); an
  // e_lfanew inside the DOS header leaves no room for one.
  const std::uint64_t stubEnd = lfanew.value > kDosHeaderSize ? StubEnd(view, lfanew.value) : kDosHeaderSize;
  if (stubEnd > kDosHeaderSize) {
    out.Open("dos_stub", Shape::Object, {kDosHeaderSize, stubEnd - kDosHeaderSize});
    out.Values({"size", "offset"}, "DOS stub   : 0x%X bytes at offset 0x%X",
               static_cast<unsigned>(stubEnd - kDosHeaderSize), static_cast<unsigned>(kDosHeaderSize));
    std::uint64_t at = 0;
    const std::string message(StubMessage(view.bytes(kDosHeaderSize, stubEnd - kDosHeaderSize), at));
    if (!message.empty())
      out.Values({"message"}, "Message    : %s",
                 Field<const char*>{message.c_str(), {kDosHeaderSize + at, message.size()}});
    out.Close();
  }
  out.Values({"pe_signature", nullptr}, "Signature  : 0x%X (at offset 0x%X)", view.at32(lfanew.value), lfanew.value);
  out.Text("");
}

}  // namespace vantrel
