// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>
#include <span>

#include "dump_routines.h"
#include "file_pass.h"
#include "named.h"

namespace vantrel {
namespace {

// Values 4, 6 and from 15 on have no name.
constexpr Named kSubsystems[] = {
    {0, " (UNKNOWN)"},          {1, " (NATIVE)"},
    {2, " (WINDOWS_GUI)"},      {3, " (WINDOWS_CUI)"},
    {5, " (OS2_CUI)"},          {7, " (POSIX_CUI)"},
    {8, " (NATIVE_WINDOWS)"},   {9, " (WINDOWS_CE_GUI)"},
    {10, " (EFI_APPLICATION)"}, {11, " (EFI_BOOT_SERVICE_DRIVE)"},
    {12, " (EFI_RUNTIME_DRIVER)"}, {13, " (EFI_ROM)"},
    {14, " (XBOX)"},
};

// Named only when the whole field equals one value; combinations stay unnamed.
constexpr Named kDllCharacteristics[] = {
    {0x0200, " (NO_ISOLATION)"}, {0x0400, " (NO_SEH)"}, {0x0800, " (NO_BIND)"},
    {0x2000, " (WDM_DRIVER)"},   {0x8000, " (TERMINAL_SERVER_AWARE)"},
};

// Tells DumpField how to read and print a line. LiteralsFit makes the same choice when it checks
// the formats, so a new kind has to be handled in both.
enum class Kind {
  Hex,      // one value of `width` bytes, with its name from `names` when it has one
  Version,  // two values of `width` bytes each, "major.minor"
};

// One line of the block, per layout: index 0 is PE32, 1 is PE32+. A width of 0 leaves the line
// out of that layout. The two layouts differ in BaseOfData, the width of ImageBase and of the
// four stack and heap sizes, and the offsets of the last two fields.
struct HeaderLine {
  // The two entries differ only where the value grows from 4 to 8 bytes and %X has to become %llX.
  const char* format[2];
  const char* key;
  // Null on Hex lines; DumpField reads it for Version lines only.
  const char* minorKey;
  Kind kind;
  // Counted from the start of the optional header. On a Version line it is the place of the major
  // number, and the minor one follows directly.
  unsigned offset[2];
  // Bytes of a single value, so a Version line takes up twice its width in the file.
  unsigned width[2];
  // Empty when the values have no names. It only refers to its table, which must therefore have
  // static lifetime, as the constexpr tables above do.
  std::span<const Named> names;
};

// Fills both layout slots with one literal, for lines whose value is printed alike in PE32 and
// PE32+.
#define SAME(text) {text, text}
// The order of the lines is the order of the report. BaseOfData at 24 and a 4-byte ImageBase at 28
// fill the same 8 bytes as the wide ImageBase at 24, so the layouts agree again from 32 to 72.
// Four sizes follow there, 4 or 8 bytes each, which puts LoaderFlags at 72 + 16 = 88 or 72 + 32 =
// 104.
constexpr HeaderLine kFields[] = {
    {SAME("LinkerVersion               : %d.%d"), "major_linker_version", "minor_linker_version", Kind::Version, {2, 2}, {1, 1}, {}},
    {SAME("SizeOfCode                  : 0x%X"), "size_of_code", nullptr, Kind::Hex, {4, 4}, {4, 4}, {}},
    {SAME("SizeOfInitializedData       : 0x%X"), "size_of_initialized_data", nullptr, Kind::Hex, {8, 8}, {4, 4}, {}},
    {SAME("SizeOfUninitializedData     : 0x%X"), "size_of_uninitialized_data", nullptr, Kind::Hex, {12, 12}, {4, 4}, {}},
    {SAME("AddressOfEntryPoint         : 0x%X"), "entry_point_raw", nullptr, Kind::Hex, {16, 16}, {4, 4}, {}},
    {SAME("BaseOfCode                  : 0x%X"), "base_of_code", nullptr, Kind::Hex, {20, 20}, {4, 4}, {}},
    {SAME("BaseOfData                  : 0x%X"), "base_of_data", nullptr, Kind::Hex, {24, 0}, {4, 0}, {}},
    {{"ImageBase                   : 0x%X", "ImageBase                   : 0x%llX"}, "image_base", nullptr, Kind::Hex, {28, 24}, {4, 8}, {}},
    {SAME("SectionAlignment            : 0x%X"), "section_alignment", nullptr, Kind::Hex, {32, 32}, {4, 4}, {}},
    {SAME("FileAlignment               : 0x%X"), "file_alignment", nullptr, Kind::Hex, {36, 36}, {4, 4}, {}},
    {SAME("OperatingSystemVersion      : %d.%d"), "major_operating_system_version", "minor_operating_system_version", Kind::Version, {40, 40}, {2, 2}, {}},
    {SAME("ImageVersion                : %d.%d"), "major_image_version", "minor_image_version", Kind::Version, {44, 44}, {2, 2}, {}},
    {SAME("SubsystemVersion            : %d.%d"), "major_subsystem_version", "minor_subsystem_version", Kind::Version, {48, 48}, {2, 2}, {}},
    {SAME("Win32VersionValue           : 0x%X"), "win32_version_value", nullptr, Kind::Hex, {52, 52}, {4, 4}, {}},
    {SAME("SizeOfImage                 : 0x%X"), "size_of_image", nullptr, Kind::Hex, {56, 56}, {4, 4}, {}},
    {SAME("SizeOfHeaders               : 0x%X"), "size_of_headers", nullptr, Kind::Hex, {60, 60}, {4, 4}, {}},
    {SAME("CheckSum                    : 0x%X"), "checksum", nullptr, Kind::Hex, {64, 64}, {4, 4}, {}},
    {SAME("Subsystem                   : 0x%X"), "subsystem", nullptr, Kind::Hex, {68, 68}, {2, 2}, kSubsystems},
    {SAME("DllCharacteristics          : 0x%X"), "dll_characteristics", nullptr, Kind::Hex, {70, 70}, {2, 2}, kDllCharacteristics},
    {{"SizeOfStackReserve          : 0x%X", "SizeOfStackReserve          : 0x%llX"}, "size_of_stack_reserve", nullptr, Kind::Hex, {72, 72}, {4, 8}, {}},
    {{"SizeOfStackCommit           : 0x%X", "SizeOfStackCommit           : 0x%llX"}, "size_of_stack_commit", nullptr, Kind::Hex, {76, 80}, {4, 8}, {}},
    {{"SizeOfHeapReserve           : 0x%X", "SizeOfHeapReserve           : 0x%llX"}, "size_of_heap_reserve", nullptr, Kind::Hex, {80, 88}, {4, 8}, {}},
    {{"SizeOfHeapCommit            : 0x%X", "SizeOfHeapCommit            : 0x%llX"}, "size_of_heap_commit", nullptr, Kind::Hex, {84, 96}, {4, 8}, {}},
    {SAME("LoaderFlags                 : 0x%X"), "loader_flags", nullptr, Kind::Hex, {88, 104}, {4, 4}, {}},
    {SAME("NumberOfRvaAndSizes         : 0x%X"), "number_of_rva_and_sizes", nullptr, Kind::Hex, {92, 108}, {4, 4}, {}},
};
#undef SAME

// Each literal takes what its kind and width call for.
constexpr bool LiteralsFit() {
  for (const HeaderLine& line : kFields) {
    for (unsigned layout = 0; layout < 2; ++layout) {
      // A line left out of a layout is never printed there, so its format is not judged.
      if (line.width[layout] == 0) continue;
      // The kind is tested before the width because a Version line always prints two ints. Any
      // width other than 8 is checked as 32 bits, since DumpField widens such values to that type.
      const bool fits = line.kind == Kind::Version ? LiteralAccepts<int, int>(line.format[layout])
                        : line.width[layout] == 8   ? LiteralAccepts<unsigned long long>(line.format[layout])
                                                    : LiteralAccepts<std::uint32_t>(line.format[layout]);
      if (!fits) return false;
    }
  }
  return true;
}
// DumpField gets its formats as plain pointers out of the table, so the match with the argument
// types is settled here: a line whose format LiteralAccepts turns down stops the build.
static_assert(LiteralsFit());

// Prints one line of the table for the given layout. The caller must have skipped lines of width
// 0, for which there is no case here. With width 2 at offset 40, a Version line reads its major
// number at 40 and its minor one at 42; LinkerVersion, with width 1, reads bytes 2 and 3.
void DumpField(const ByteView& view, std::uint64_t header, const HeaderLine& line, unsigned layout, ReportPrinter& out) {
  const std::uint64_t offset = header + line.offset[layout];
  const unsigned width = line.width[layout];
  const char* format = line.format[layout];
  if (line.kind == Kind::Version) {
    const Field<int> major = view.atUint(offset, width).as<int>();
    const Field<int> minor = view.atUint(offset + width, width).as<int>();
    out.Values({line.key, line.minorKey}, Literal<int, int>::FromTable(format), major, minor);
  } else if (width == 8) {
    out.Values({line.key}, Literal<unsigned long long>::FromTable(format), view.at64(offset).as<unsigned long long>());
  } else {
    // Covers widths 2 and 4 alike. Lines without a name table go through the same call with an
    // empty span.
    const Field<std::uint32_t> value = view.atUint(offset, width).as<std::uint32_t>();
    out.ValuesWithSuffix({line.key}, NameOf(line.names, value.value), Literal<std::uint32_t>::FromTable(format), value);
  }
}

}  // namespace

void DumpOptionalHeader(const ImageContext& image, ReportPrinter& out) {
  const ByteView& view = image.view();
  const std::uint64_t offset = image.optionalHeader();
  const unsigned layout = image.isPE32Plus() ? 1 : 0;
  out.Title("[ IMAGE_OPTIONAL_HEADER ]");
  out.Open("optional_header", Shape::Object,
           {offset, image.isPE32Plus() ? std::uint64_t{112} : std::uint64_t{96}});
  out.Role(ReportColor::clGreen);

  const Field<std::uint32_t> magic = view.at16(offset).as<std::uint32_t>();
  const char* magicName = "";
  if (layout == 0 && magic.value == 0x10B) magicName = " (PE32)";
  if (layout == 1 && magic.value == 0x20B) magicName = " (PE32+)";
  out.ValuesWithSuffix({"magic"}, magicName, "Magic                       : 0x%X", magic);

  for (const HeaderLine& line : kFields)
    if (line.width[layout] != 0) DumpField(view, offset, line, layout, out);
  // Left out when the pass over the file could not read it: that failure is the pass's own.
  if (image.allBlocks())
    if (const std::optional<std::uint32_t> computed = FilePassChecksum(image)) out.Extra("checksum_computed", *computed);
  out.Text("");
  out.Close();
}

}  // namespace vantrel
