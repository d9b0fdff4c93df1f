// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <optional>

#include "dump_routines.h"
#include "pe_layout.h"

namespace vantrel {
namespace {

enum class EntryForm { None, Range, Packed };

// The machines whose exception directory this block decodes. x64 and Itanium entries are
// RUNTIME_FUNCTION ranges of 12 bytes; ARM64 and ARMNT entries are 8 bytes, a start and the
// unwind data, which either packs the function's length or is the RVA of an .xdata record that
// begins with it. Other machines' entries (MIPS, SH, Alpha) are counted by no rule here.
struct Form {
  EntryForm form;
  std::uint64_t entrySize;
  std::uint32_t lengthUnit;  // bytes per unit of a packed or .xdata function length
};

Form FormOf(std::uint16_t machine) {
  switch (machine) {
    case 0x8664: case 0x0200: return {EntryForm::Range, 12, 0};
    case 0xAA64: return {EntryForm::Packed, 8, 4};
    case 0x01C4: return {EntryForm::Packed, 8, 2};
    default: return {EntryForm::None, 0, 0};
  }
}

// The end of a function that an ARM entry describes; empty when its .xdata record is not in the
// file or the flag is the reserved one.
std::optional<std::uint32_t> PackedEnd(const ImageContext& image, const Form& form, std::uint32_t begin,
                                       std::uint32_t unwindData) {
  switch (unwindData & 3) {
    case 0: {
      const std::optional<std::uint64_t> record = image.RvaToOffset(unwindData);
      if (!record || !image.view().contains(*record, 4)) return std::nullopt;
      return begin + (image.view().u32(*record) & 0x3FFFF) * form.lengthUnit;
    }
    case 1:
    case 2:
      return begin + (unwindData >> 2 & 0x7FF) * form.lengthUnit;
    default:
      return std::nullopt;
  }
}

void DumpEntry(const ImageContext& image, ReportPrinter& out, const Form& form, const char* key, const char* label,
               std::uint64_t at) {
  const ByteView& view = image.view();
  const Field<std::uint32_t> begin = view.at32(at);
  out.Open(key, Shape::Object, {at, form.entrySize});
  if (form.form == EntryForm::Range) {
    out.Values({nullptr, "begin", "end", "unwind_info"}, "%-15s : 0x%-8X - 0x%-8X UnwindInfo : 0x%X", label, begin,
               view.at32(at + 4), view.at32(at + 8));
  } else {
    // The end is worked out from the unwind data; it has no bytes of its own.
    const Field<std::uint32_t> unwindData = view.at32(at + 4);
    const std::optional<std::uint32_t> end = PackedEnd(image, form, begin.value, unwindData.value);
    if (end) {
      out.Values({nullptr, "begin", "end", "unwind_data"}, "%-15s : 0x%-8X - 0x%-8X UnwindData : 0x%X", label, begin,
                 *end, unwindData);
    } else {
      out.Values({nullptr, "begin", "unwind_data"}, "%-15s : 0x%-8X - ?          UnwindData : 0x%X", label, begin,
                 unwindData);
    }
  }
  out.Close();
}

}  // namespace

void DumpExceptionDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry entry = image.directory(Directory::Exception);
  if (entry.virtualAddress == 0 || entry.size == 0) return;
  out.Title("[ Exception Directory ]");
  out.Role(ReportColor::clGreen);
  out.Open("exception_directory", Shape::Object);
  // The size is the data directory entry's own field.
  const std::uint64_t sizeField =
      image.dataDirectories() + kDataDirectorySize * static_cast<unsigned>(Directory::Exception) + 4;
  out.Values({"size"}, "Size            : 0x%X", Field<std::uint32_t>{entry.size, {sizeField, 4}});

  const Form form = FormOf(image.machine());
  if (form.form == EntryForm::None) {
    out.Values({nullptr}, "(the entries of machine 0x%X are not decoded)", image.machine());
  } else {
    const std::uint32_t count = static_cast<std::uint32_t>(entry.size / form.entrySize);
    out.Values({"number_of_entries"}, "NumberOfEntries : 0x%X", count);
    if (count != 0) {
      const std::uint64_t table = image.RequireOffset(entry.virtualAddress, count * form.entrySize);
      DumpEntry(image, out, form, "first", "First", table);
      DumpEntry(image, out, form, "last", "Last", table + (count - 1) * form.entrySize);
    }
  }
  out.Close();
  out.Text("");
}

}  // namespace vantrel
