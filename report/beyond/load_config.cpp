// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dump_routines.h"
#include "load_config_fields.h"
#include "loaded_directory.h"
#include "named.h"

namespace vantrel {
namespace {

// Reads the load config directory of a PE image, both to print it and to give other code a single
// field. The table kFields drives both uses: each row gives a field's label, key, kind and its
// place in the 32-bit and 64-bit layouts. LocateLoadConfig finds the directory, the Size at its
// start is read next, and Reaches then decides which rows the image really has before their values
// are read. DumpLoadConfig passes those rows to DumpField, while ReadLoadConfigField looks one row
// up by its key.
constexpr Named kGuardFlags[] = {
    {0x00000100, "CF_INSTRUMENTED"},
    {0x00000200, "CFW_INSTRUMENTED"},
    {0x00000400, "CF_FUNCTION_TABLE_PRESENT"},
    {0x00000800, "SECURITY_COOKIE_UNUSED"},
    {0x00001000, "PROTECT_DELAYLOAD_IAT"},
    {0x00002000, "DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
    {0x00004000, "CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
    {0x00008000, "CF_ENABLE_EXPORT_SUPPRESSION"},
    {0x00010000, "CF_LONGJUMP_TABLE_PRESENT"},
    {0x00020000, "RF_INSTRUMENTED"},
    {0x00040000, "RF_ENABLE"},
    {0x00080000, "RF_STRICT"},
    {0x00100000, "RETPOLINE_PRESENT"},
    {0x00400000, "EH_CONTINUATION_TABLE_PRESENT"},
    {0x00800000, "XFG_ENABLED"},
};

// The kind decides how many bytes end() counts, which literals LiteralsFit checks and how
// DumpField reads and prints the value, so a new kind has to be handled in all three.
enum class Kind {
  Hex,      // one value of `width` bytes
  Version,  // two values of `width` bytes each, "major.minor"
  Flags,    // a 32-bit value and the names of its flags
};

// One line of the block, per layout: index 0 is IMAGE_LOAD_CONFIG_DIRECTORY32, 1 is its 64-bit
// form. The 64-bit layout widens the addresses, sizes and counts, and swaps ProcessHeapFlags with
// ProcessAffinityMask. format[0] serves values up to 32 bits, format[1] 64-bit ones.
struct ConfigLine {
  const char* format[2];
  // Also the name by which ReadLoadConfigField finds the row, through KeyOf.
  const char* key;
  // Null except for Version, the one kind that prints two values.
  const char* minorKey;
  Kind kind;
  unsigned offset[2];
  unsigned width[2];

  // The first byte past the field. Version, at offset 8 with a width of 2, ends at 8 + 2 * 2 = 12,
  // where GlobalFlagsClear begins.
  unsigned end(unsigned layout) const { return offset[layout] + width[layout] * (kind == Kind::Version ? 2 : 1); }
};

// The label must be a string literal, as the format is joined to it by literal concatenation. The
// numbers are offset and width for the 32-bit layout, then offset and width for the 64-bit one.
#define HEX(label, key, o32, w32, o64, w64) \
  {{label ": 0x%X", label ": 0x%llX"}, key, nullptr, Kind::Hex, {o32, o64}, {w32, w64}}
#define VERSION(label, key, o32, w32, o64, w64) \
  {{label ": %d.%d", label ": %d.%d"}, key, "minor_version", Kind::Version, {o32, o64}, {w32, w64}}
#define FLAGS(label, key, o32, w32, o64, w64) \
  {{label ": 0x%X", label ": 0x%X"}, key, nullptr, Kind::Flags, {o32, o64}, {w32, w64}}
// Rows are printed in this order, which is that of the 32-bit layout. In the 64-bit layout
// ProcessHeapFlags (72) is listed before ProcessAffinityMask (64), so offsets do not always rise
// and a loop must not stop at the first row that is out of reach.
constexpr ConfigLine kFields[] = {
    HEX("Size                                     ", "size", 0, 4, 0, 4),
    HEX("TimeDateStamp                            ", "time_date_stamp", 4, 4, 4, 4),
    VERSION("Version                                  ", "major_version", 8, 2, 8, 2),
    HEX("GlobalFlagsClear                         ", "global_flags_clear", 12, 4, 12, 4),
    HEX("GlobalFlagsSet                           ", "global_flags_set", 16, 4, 16, 4),
    HEX("CriticalSectionDefaultTimeout            ", "critical_section_default_timeout", 20, 4, 20, 4),
    HEX("DeCommitFreeBlockThreshold               ", "decommit_free_block_threshold", 24, 4, 24, 8),
    HEX("DeCommitTotalFreeThreshold               ", "decommit_total_free_threshold", 28, 4, 32, 8),
    HEX("LockPrefixTable                          ", "lock_prefix_table", 32, 4, 40, 8),
    HEX("MaximumAllocationSize                    ", "maximum_allocation_size", 36, 4, 48, 8),
    HEX("VirtualMemoryThreshold                   ", "virtual_memory_threshold", 40, 4, 56, 8),
    HEX("ProcessHeapFlags                         ", "process_heap_flags", 44, 4, 72, 4),
    HEX("ProcessAffinityMask                      ", "process_affinity_mask", 48, 4, 64, 8),
    HEX("CSDVersion                               ", "csd_version", 52, 2, 76, 2),
    HEX("DependentLoadFlags                       ", "dependent_load_flags", 54, 2, 78, 2),
    HEX("EditList                                 ", "edit_list", 56, 4, 80, 8),
    HEX("SecurityCookie                           ", "security_cookie", 60, 4, 88, 8),
    HEX("SEHandlerTable                           ", "se_handler_table", 64, 4, 96, 8),
    HEX("SEHandlerCount                           ", "se_handler_count", 68, 4, 104, 8),
    HEX("GuardCFCheckFunctionPointer              ", "guard_cf_check_function_pointer", 72, 4, 112, 8),
    HEX("GuardCFDispatchFunctionPointer           ", "guard_cf_dispatch_function_pointer", 76, 4, 120, 8),
    HEX("GuardCFFunctionTable                     ", "guard_cf_function_table", 80, 4, 128, 8),
    HEX("GuardCFFunctionCount                     ", "guard_cf_function_count", 84, 4, 136, 8),
    FLAGS("GuardFlags                               ", "guard_flags", 88, 4, 144, 4),
    HEX("CodeIntegrity.Flags                      ", "code_integrity_flags", 92, 2, 148, 2),
    HEX("CodeIntegrity.Catalog                    ", "code_integrity_catalog", 94, 2, 150, 2),
    HEX("CodeIntegrity.CatalogOffset              ", "code_integrity_catalog_offset", 96, 4, 152, 4),
    HEX("CodeIntegrity.Reserved                   ", "code_integrity_reserved", 100, 4, 156, 4),
    HEX("GuardAddressTakenIatEntryTable           ", "guard_address_taken_iat_entry_table", 104, 4, 160, 8),
    HEX("GuardAddressTakenIatEntryCount           ", "guard_address_taken_iat_entry_count", 108, 4, 168, 8),
    HEX("GuardLongJumpTargetTable                 ", "guard_long_jump_target_table", 112, 4, 176, 8),
    HEX("GuardLongJumpTargetCount                 ", "guard_long_jump_target_count", 116, 4, 184, 8),
    HEX("DynamicValueRelocTable                   ", "dynamic_value_reloc_table", 120, 4, 192, 8),
    HEX("CHPEMetadataPointer                      ", "chpe_metadata_pointer", 124, 4, 200, 8),
    HEX("GuardRFFailureRoutine                    ", "guard_rf_failure_routine", 128, 4, 208, 8),
    HEX("GuardRFFailureRoutineFunctionPointer     ", "guard_rf_failure_routine_function_pointer", 132, 4, 216, 8),
    HEX("DynamicValueRelocTableOffset             ", "dynamic_value_reloc_table_offset", 136, 4, 224, 4),
    HEX("DynamicValueRelocTableSection            ", "dynamic_value_reloc_table_section", 140, 2, 228, 2),
    HEX("Reserved2                                ", "reserved2", 142, 2, 230, 2),
    HEX("GuardRFVerifyStackPointerFunctionPointer ", "guard_rf_verify_stack_pointer_function_pointer", 144, 4, 232, 8),
    HEX("HotPatchTableOffset                      ", "hot_patch_table_offset", 148, 4, 240, 4),
    HEX("Reserved3                                ", "reserved3", 152, 4, 244, 4),
    HEX("EnclaveConfigurationPointer              ", "enclave_configuration_pointer", 156, 4, 248, 8),
    HEX("VolatileMetadataPointer                  ", "volatile_metadata_pointer", 160, 4, 256, 8),
    HEX("GuardEHContinuationTable                 ", "guard_eh_continuation_table", 164, 4, 264, 8),
    HEX("GuardEHContinuationCount                 ", "guard_eh_continuation_count", 168, 4, 272, 8),
    HEX("GuardXFGCheckFunctionPointer             ", "guard_xfg_check_function_pointer", 172, 4, 280, 8),
    HEX("GuardXFGDispatchFunctionPointer          ", "guard_xfg_dispatch_function_pointer", 176, 4, 288, 8),
    HEX("GuardXFGTableDispatchFunctionPointer     ", "guard_xfg_table_dispatch_function_pointer", 180, 4, 296, 8),
    HEX("CastGuardOsDeterminedFailureMode         ", "cast_guard_os_determined_failure_mode", 184, 4, 304, 8),
    HEX("GuardMemcpyFunctionPointer               ", "guard_memcpy_function_pointer", 188, 4, 312, 8),
};

// Each literal takes what its kind calls for: format[0] up to 32 bits, format[1] 64 bits.
constexpr bool LiteralsFit() {
  for (const ConfigLine& line : kFields) {
    // Hex rows need both literals right even where the field is never 8 bytes wide; Flags rows are
    // printed through format[0] alone, and Version rows take two ints.
    const bool fits = line.kind == Kind::Version ? LiteralAccepts<int, int>(line.format[0])
                                                 : LiteralAccepts<unsigned>(line.format[0]) &&
                                                       (line.kind == Kind::Flags ||
                                                        LiteralAccepts<unsigned long long>(line.format[1]));
    if (!fits) return false;
  }
  return true;
}
// A row whose format does not suit its kind stops the build here, which matters because DumpField
// picks the literals out of the table at run time.
static_assert(LiteralsFit());
#undef HEX
#undef VERSION
#undef FLAGS

// The file offset of the directory; empty when the image has none. Its own Size field says how
// much of it the linker wrote; only the Size must be backed by the file here.
std::optional<std::uint64_t> LocateLoadConfig(const ImageContext& image) {
  const DirectoryEntry entry = image.directory(Directory::LoadConfig);
  if (!LoaderReads(image, Directory::LoadConfig)) return std::nullopt;
  return image.RequireOffset(entry.virtualAddress, 4);
}

// The fields the Size reaches; Size itself is always shown. A Size beyond the last known field
// shows every known field and no more.
bool Reaches(std::uint32_t size, const ConfigLine& field, unsigned layout) {
  // A field counts only when it lies wholly within the Size. In a PE32 image with a Size of 72,
  // SEHandlerCount (68 + 4 = 72) is in and GuardCFCheckFunctionPointer (72 + 4 = 76) is out.
  // Raising a smaller Size to 4 keeps the Size row itself in.
  return field.end(layout) <= std::max<std::uint32_t>(size, 4);
}

// Each format of the table above is passed the argument type its width calls for.
void DumpField(const ByteView& view, std::uint64_t directory, const ConfigLine& field, unsigned layout, ReportPrinter& out) {
  const std::uint64_t offset = directory + field.offset[layout];
  const unsigned width = field.width[layout];
  switch (field.kind) {
    case Kind::Version: {
      const Field<int> major = view.atUint(offset, width).as<int>();
      // The minor number follows the major directly: with a width of 2, they are at bytes 8 and
      // 10.
      const Field<int> minor = view.atUint(offset + width, width).as<int>();
      out.Values({field.key, field.minorKey}, Literal<int, int>::FromTable(field.format[0]), major, minor);
      break;
    }
    case Kind::Flags:
      // Read as 32 bits whatever the row's width says, so a Flags row must have a width of 4.
      out.Flags(field.key, Literal<std::uint32_t>::FromTable(field.format[0]), view.at32(offset), kGuardFlags);
      break;
    case Kind::Hex:
      // The width picks the literal, not the layout: in a 64-bit image the 2-byte and 4-byte
      // fields still print through format[0], as unsigned.
      if (width == 8) {
        out.Values({field.key}, Literal<unsigned long long>::FromTable(field.format[1]),
                   view.at64(offset).as<unsigned long long>());
      } else {
        out.Values({field.key}, Literal<unsigned>::FromTable(field.format[0]), view.atUint(offset, width).as<unsigned>());
      }
      break;
  }
}

// The strings must be spelled as in kFields; one that matches no row would make
// ReadLoadConfigField return empty, as if the image lacked the field.
constexpr std::string_view KeyOf(LoadConfigField field) {
  switch (field) {
    case LoadConfigField::SecurityCookie: return "security_cookie";
    case LoadConfigField::SEHandlerTable: return "se_handler_table";
    case LoadConfigField::SEHandlerCount: return "se_handler_count";
    case LoadConfigField::GuardFlags: return "guard_flags";
  }
  return {};
}

}  // namespace

// Empty has two ordinary causes: the image has no load config, or its Size stops short of the
// field. A field that is present comes back as 64 bits whatever its width, and its value may be
// zero, so callers have to tell the two apart.
std::optional<std::uint64_t> ReadLoadConfigField(const ImageContext& image, LoadConfigField which) {
  const std::optional<std::uint64_t> directory = LocateLoadConfig(image);
  if (!directory) return std::nullopt;
  const unsigned layout = image.isPE32Plus() ? 1 : 0;
  const std::uint32_t size = image.view().u32(*directory);
  for (const ConfigLine& field : kFields) {
    if (field.key != KeyOf(which)) continue;
    if (!Reaches(size, field, layout)) return std::nullopt;
    return image.view().uint(*directory + field.offset[layout], field.width[layout]);
  }
  return std::nullopt;
}

void DumpLoadConfig(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::optional<std::uint64_t> directory = LocateLoadConfig(image);
  if (!directory) return;
  const ByteView& view = image.view();
  const unsigned layout = image.isPE32Plus() ? 1 : 0;
  out.Title("[ Load Config ]");
  const std::uint32_t size = view.u32(*directory);
  // The scope covers the fields shown: the Size may claim more than the fields known.
  unsigned shownEnd = 4;
  for (const ConfigLine& field : kFields)
    if (Reaches(size, field, layout)) shownEnd = std::max(shownEnd, field.end(layout));
  out.Open("load_config", Shape::Object, {*directory, shownEnd});
  out.Role(ReportColor::clGreen);
  for (const ConfigLine& field : kFields)
    if (Reaches(size, field, layout)) DumpField(view, *directory, field, layout, out);
  out.Text("");
  out.Close();
}

}  // namespace vantrel
