// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>

#include "dump_routines.h"

namespace vantrel {
namespace {

// A descriptor and a forwarder reference are both 8 bytes: TimeDateStamp, OffsetModuleName
// (from the directory's start) and a 16-bit count (reserved in a forwarder reference).
constexpr std::uint64_t kEntrySize = 8;

}  // namespace

void DumpBoundImports(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const DirectoryEntry entry = image.directory(Directory::BoundImport);
  if (entry.virtualAddress == 0 || entry.size == 0) return;
  const ByteView& view = image.view();
  out.Title("[ Bound Import Table ]");
  out.Role(ReportColor::clGreen);
  out.Open("bound_imports", Shape::Array);

  // Binders put the directory in the headers, behind the section table; RvaToOffset maps it there.
  const std::uint64_t directory =
      image.RequireOffset(entry.virtualAddress, std::min<std::uint64_t>(entry.size, kEntrySize));
  const auto moduleName = [&](std::uint64_t at) { return view.atString(directory + view.u16(at + 4)); };
  bool any = false;
  // Descriptors and their forwarder references share the directory; neither reads past its size.
  for (std::uint64_t at = 0; at + kEntrySize <= entry.size;) {
    const Field<std::uint32_t> stamp = view.at32(directory + at);
    const Field<std::uint16_t> nameOffset = view.at16(directory + at + 4);
    const Field<std::uint16_t> forwarders = view.at16(directory + at + 6);
    if (stamp.value == 0 && nameOffset.value == 0 && forwarders.value == 0) break;
    any = true;
    out.Open(nullptr, Shape::Object, {directory + at, kEntrySize});
    out.Values({"library_name"}, "%s", moduleName(directory + at));
    out.Stamp("timestamp", "TimeDateStamp               : 0x%X", stamp);
    out.Values({"offset_module_name"}, "OffsetModuleName            : 0x%X", nameOffset.as<unsigned>());
    out.Values({"number_of_module_forwarder_refs"}, "NumberOfModuleForwarderRefs : 0x%X", forwarders.as<unsigned>());
    at += kEntrySize;
    out.Open("forwarders", Shape::Array);
    for (unsigned k = 0; k < forwarders.value && at + kEntrySize <= entry.size; ++k, at += kEntrySize) {
      out.Open(nullptr, Shape::Object, {directory + at, kEntrySize});
      out.Values({"library_name"}, "\tForwarder     : %s", moduleName(directory + at));
      out.Stamp("timestamp", "\tTimeDateStamp : 0x%X", view.at32(directory + at));
      out.Close();
    }
    out.Close();
    out.Close();
    out.Text("");
  }
  out.Close();
  if (!any) out.Text("");
}

}  // namespace vantrel
