/*
 * Prints the optional header's fields up to NumberOfRvaAndSizes, in file order, for both the
 * 32-bit and the 64-bit layout. Two thin entry points fix the layout and hand over to one shared
 * routine, which branches only where the layouts part. The state is only read here, for its
 * ByteView; results go to the sink alone. The data directories that follow the last field are not
 * touched.
 */
#include <cstdint>

#include "dump_routines.h"
#include "line.h"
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

// Set by the entry point that was called, not derived from the Magic, so the two can disagree.
enum class Layout { Pe32, Pe32Plus };

// The two layouts share every line up to BaseOfCode and from SectionAlignment to
// DllCharacteristics; they differ in BaseOfData, the width of ImageBase and of the four
// stack/heap sizes, and the offsets of the last two fields.
void DumpOptionalHeader(const AnalysisState& state, ReportSink& sink, std::uint64_t offset, Layout layout) {
  const ByteView& view = state.view;
  const bool plus = layout == Layout::Pe32Plus;
  Line line;
  sink.SetColor(ReportColor::clInactiveCaption);
  sink.AddLine("[ IMAGE_OPTIONAL_HEADER ]");
  sink.SetColor(ReportColor::clGreen);

  // The name is added only when the Magic agrees with the layout in use. A header printed as PE32
  // whose Magic is 0x20B shows the bare number.
  const std::uint32_t magic = view.u16(offset);
  line.format("Magic                       : 0x%X", magic);
  if (!plus && magic == 0x10B) line.append(" (PE32)");
  if (plus && magic == 0x20B) line.append(" (PE32+)");
  sink.AddLine(line);

  sink.AddLine(line.format("LinkerVersion               : %d.%d", view.u8(offset + 2), view.u8(offset + 3)));
  sink.AddLine(line.format("SizeOfCode                  : 0x%X", view.u32(offset + 4)));
  sink.AddLine(line.format("SizeOfInitializedData       : 0x%X", view.u32(offset + 8)));
  sink.AddLine(line.format("SizeOfUninitializedData     : 0x%X", view.u32(offset + 12)));
  sink.AddLine(line.format("AddressOfEntryPoint         : 0x%X", view.u32(offset + 16)));
  sink.AddLine(line.format("BaseOfCode                  : 0x%X", view.u32(offset + 20)));
  // Both branches cover the same eight bytes, 24 to 31: PE32+ has one 64-bit ImageBase where PE32
  // has BaseOfData and a 32-bit ImageBase. That is why the offsets from 32 on are shared again.
  if (plus) {
    sink.AddLine(line.format("ImageBase                   : 0x%llX", static_cast<unsigned long long>(view.u64(offset + 24))));
  } else {
    sink.AddLine(line.format("BaseOfData                  : 0x%X", view.u32(offset + 24)));
    sink.AddLine(line.format("ImageBase                   : 0x%X", view.u32(offset + 28)));
  }
  sink.AddLine(line.format("SectionAlignment            : 0x%X", view.u32(offset + 32)));
  sink.AddLine(line.format("FileAlignment               : 0x%X", view.u32(offset + 36)));
  sink.AddLine(line.format("OperatingSystemVersion      : %d.%d", view.u16(offset + 40), view.u16(offset + 42)));
  sink.AddLine(line.format("ImageVersion                : %d.%d", view.u16(offset + 44), view.u16(offset + 46)));
  sink.AddLine(line.format("SubsystemVersion            : %d.%d", view.u16(offset + 48), view.u16(offset + 50)));
  sink.AddLine(line.format("Win32VersionValue           : 0x%X", view.u32(offset + 52)));
  sink.AddLine(line.format("SizeOfImage                 : 0x%X", view.u32(offset + 56)));
  sink.AddLine(line.format("SizeOfHeaders               : 0x%X", view.u32(offset + 60)));
  sink.AddLine(line.format("CheckSum                    : 0x%X", view.u32(offset + 64)));
  const std::uint32_t subsystem = view.u16(offset + 68);
  sink.AddLine(line.format("Subsystem                   : 0x%X", subsystem).append(NameOf(kSubsystems, subsystem)));
  // The number is printed in full, so bits without a name still show: 0x8000 gets its name, 0x8140
  // appears as a number only.
  const std::uint32_t dllCharacteristics = view.u16(offset + 70);
  sink.AddLine(line.format("DllCharacteristics          : 0x%X", dllCharacteristics)
                   .append(NameOf(kDllCharacteristics, dllCharacteristics)));
  // From offset 72 the layouts drift apart for good: four 8-byte sizes end at 104, four 4-byte
  // sizes at 88.
  if (plus) {
    sink.AddLine(line.format("SizeOfStackReserve          : 0x%llX", static_cast<unsigned long long>(view.u64(offset + 72))));
    sink.AddLine(line.format("SizeOfStackCommit           : 0x%llX", static_cast<unsigned long long>(view.u64(offset + 80))));
    sink.AddLine(line.format("SizeOfHeapReserve           : 0x%llX", static_cast<unsigned long long>(view.u64(offset + 88))));
    sink.AddLine(line.format("SizeOfHeapCommit            : 0x%llX", static_cast<unsigned long long>(view.u64(offset + 96))));
  } else {
    sink.AddLine(line.format("SizeOfStackReserve          : 0x%X", view.u32(offset + 72)));
    sink.AddLine(line.format("SizeOfStackCommit           : 0x%X", view.u32(offset + 76)));
    sink.AddLine(line.format("SizeOfHeapReserve           : 0x%X", view.u32(offset + 80)));
    sink.AddLine(line.format("SizeOfHeapCommit            : 0x%X", view.u32(offset + 84)));
  }
  // The first byte behind the four sizes. Any change to the fields above must keep this in step,
  // as both last fields are found from it: NumberOfRvaAndSizes lies at 108 in PE32+ and at 92 in
  // PE32.
  const std::uint64_t tail = offset + (plus ? 104 : 88);
  sink.AddLine(line.format("LoaderFlags                 : 0x%X", view.u32(tail)));
  sink.AddLine(line.format("NumberOfRvaAndSizes         : 0x%X", view.u32(tail + 4)));
  sink.AddLine("");
}

}  // namespace

// Reads with the PE32 offsets without checking the Magic or state.isPE32Plus; choosing the right
// entry point is up to the caller.
void DumpOptionalHeader32(AnalysisState& state, ReportSink& sink, std::uint64_t offset) {
  DumpOptionalHeader(state, sink, offset, Layout::Pe32);
}

// The PE32+ counterpart, equally unchecked: on a PE32 header it would join BaseOfData and
// ImageBase into one number.
void DumpOptionalHeader64(AnalysisState& state, ReportSink& sink, std::uint64_t offset) {
  DumpOptionalHeader(state, sink, offset, Layout::Pe32Plus);
}

}  // namespace vantrel
