// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "dotnet_metadata.h"
#include "dump_routines.h"
#include "loaded_directory.h"

namespace vantrel {
namespace {

// Reports the CLR header of a managed image, then the metadata root it leads to. DumpDotNet finds
// the header through the COM descriptor directory, prints its fixed fields and the directories in
// kCorDirectories, and passes the metadata RVA to DumpMetadataRoot. That function turns the RVA
// into a file offset and walks the stream headers, whose positions depend on the lengths read
// before them. Both write to one printer, so the metadata fields land inside the "dotnet" scope,
// which has to stay open until the root is done.
constexpr std::uint64_t kCorHeaderSize = 72;
constexpr std::uint32_t kNativeEntryPoint = 0x10;
constexpr std::uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
// The version string is at most 255 bytes long, NUL included, and a stream name at most 32.
constexpr std::uint32_t kMaxVersionLength = 256;
constexpr std::size_t kMaxStreamName = 32;

constexpr Named kCorFlags[] = {
    {0x00000001, "ILONLY"},
    {0x00000002, "32BITREQUIRED"},
    {0x00000004, "IL_LIBRARY"},
    {0x00000008, "STRONGNAMESIGNED"},
    {0x00000010, "NATIVE_ENTRYPOINT"},
    {0x00010000, "TRACKDEBUGDATA"},
    {0x00020000, "32BITPREFERRED"},
};

// The directories of the header after the entry point, at their offsets in IMAGE_COR20_HEADER.
struct CorDirectory {
  const char* key;
  const char* label;
  std::uint64_t offset;
};
// Each slot is an RVA and a size, 8 bytes together. The last one starts at 64 and ends at 72,
// which is kCorHeaderSize, so a new row must stay within that bound.
constexpr CorDirectory kCorDirectories[] = {
    {"resources", "Resources", 24},
    {"strong_name_signature", "StrongNameSignature", 32},
    {"code_manager_table", "CodeManagerTable", 40},
    {"vtable_fixups", "VTableFixups", 48},
    {"export_address_table_jumps", "ExportAddressTableJumps", 56},
    {"managed_native_header", "ManagedNativeHeader", 64},
};

// The metadata root: signature, versions, the runtime version string, then the stream headers,
// each an offset and size (from the root) and a NUL-terminated name padded to 4 bytes. Returns
// the root's file offset when it is one.
std::optional<std::uint64_t> DumpMetadataRoot(const ImageContext& image, ReportPrinter& out, std::uint32_t rva) {
  const ByteView& view = image.view();
  const std::uint64_t root = image.RequireOffset(rva, 16);
  const Field<std::uint32_t> signature = view.at32(root);
  const bool isMetadata = signature.value == kMetadataSignature;
  out.ValuesWithSuffix({"metadata_signature"}, isMetadata ? " (BSJB)" : " (not a metadata root)",
                       "Signature               : 0x%X", signature);
  if (!isMetadata) return std::nullopt;
  out.Values({"metadata_major_version", "metadata_minor_version"}, "Version                 : %d.%d",
             view.at16(root + 4), view.at16(root + 6));
  out.Values({"metadata_reserved"}, "Reserved                : 0x%X", view.at32(root + 8));
  const std::uint32_t length = view.u32(root + 12);
  const std::string version(view.fixedString(root + 16, std::min(length, kMaxVersionLength)));
  out.Values({"metadata_version"}, "VersionString           : %s",
             Field<const char*>{version.c_str(), {root + 16, version.size()}});
  const std::uint64_t after = root + 16 + std::uint64_t{length};
  out.Values({"metadata_flags"}, "Flags                   : 0x%X", view.at16(after));
  const Field<std::uint16_t> streams = view.at16(after + 2);
  out.Values({"number_of_streams"}, "Streams                 : 0x%X", streams);
  out.Open("streams", Shape::Array);
  std::uint64_t header = after + 4;
  for (unsigned index = 0; index < streams.value; ++index) {
    const Field<std::uint32_t> offset = view.at32(header);
    const Field<std::uint32_t> size = view.at32(header + 4);
    const std::string name(view.fixedString(header + 8, kMaxStreamName));
    const std::uint64_t headerSize = 8 + (name.size() + 4) / 4 * 4;
    out.Open(nullptr, Shape::Object, {header, headerSize});
    out.Values({"name", "offset", "size"}, "\t%-10s Offset : 0x%-8X Size : 0x%X",
               Field<const char*>{name.c_str(), {header + 8, name.size()}}, offset, size);
    out.Close();
    header += headerSize;
  }
  out.Close();
  return root;
}

}  // namespace

void DumpDotNet(const ImageContext& image, ReportPrinter& out, const DumpOptions& options) {
  const DirectoryEntry entry = image.directory(Directory::ComDescriptor);
  if (!LoaderReads(image, Directory::ComDescriptor)) return;
  const ByteView& view = image.view();
  out.Title("[ CLR Header ]");
  out.Role(ReportColor::clGreen);
  // The scope opens before the header's read, so a header cut short still leaves its scope.
  const std::optional<std::uint64_t> at = image.RvaToOffset(entry.virtualAddress);
  out.Open("dotnet", Shape::Object, at ? Place{*at, kCorHeaderSize} : Place{});

  const std::uint64_t header = image.RequireOffset(entry.virtualAddress, kCorHeaderSize);
  out.Values({"cb"}, "cb                      : 0x%X", view.at32(header));
  const Field<std::uint16_t> major = view.at16(header + 4);
  const Field<std::uint16_t> minor = view.at16(header + 6);
  out.Values({"major_runtime_version", "minor_runtime_version"}, "RuntimeVersion          : %d.%d", major, minor);
  out.ExtraText("runtime_version", std::to_string(major.value) + "." + std::to_string(minor.value));
  const Field<std::uint32_t> metadataRva = view.at32(header + 8);
  const Field<std::uint32_t> metadataSize = view.at32(header + 12);
  out.Values({"metadata_rva", "metadata_size"}, "MetaData                : 0x%-8X Size : 0x%X", metadataRva,
             metadataSize);
  const Field<std::uint32_t> flags = view.at32(header + 16);
  out.Flags("flags", "Flags                   : 0x%X", flags, kCorFlags);
  if (flags.value & kNativeEntryPoint) {
    out.Values({"entry_point"}, "EntryPointRVA           : 0x%X", view.at32(header + 20));
  } else {
    out.Values({"entry_point"}, "EntryPointToken         : 0x%X", view.at32(header + 20));
  }
  for (const CorDirectory& directory : kCorDirectories) {
    out.Open(directory.key, Shape::Object, {header + directory.offset, 8});
    out.Values({nullptr, "rva", "size"}, "%-23s : 0x%-8X Size : 0x%X", directory.label,
               view.at32(header + directory.offset), view.at32(header + directory.offset + 4));
    out.Close();
  }
  out.Text("");

  if (metadataRva.value != 0) {
    const std::optional<std::uint64_t> root = DumpMetadataRoot(image, out, metadataRva.value);
    if (root) DumpMetadataTables(image, out, options, *root, metadataRva.value, metadataSize.value);
    out.Text("");
  }
  out.Close();
}

}  // namespace vantrel
