// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug_entries.h"
#include "dump_routines.h"
#include "line.h"
#include "named.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kEntrySize = 28;  // IMAGE_DEBUG_DIRECTORY
constexpr std::uint32_t kMaxEntries = 65536;
constexpr std::size_t kMaxHashBytes = 64;  // longer hashes are cut, with "..." behind them

constexpr std::uint32_t kTypeCodeView = 2;
constexpr std::uint32_t kTypeRepro = 16;
constexpr std::uint32_t kTypeEmbeddedPdb = 17;
constexpr std::uint32_t kTypePdbChecksum = 19;
constexpr std::uint32_t kTypeExDllCharacteristics = 20;

constexpr std::uint32_t kSignatureRsds = 0x53445352;  // "RSDS"
constexpr std::uint32_t kSignatureNb10 = 0x3031424E;  // "NB10"
constexpr std::uint32_t kSignatureMpdb = 0x4244504D;  // "MPDB"
// Written by Apple's mtoc, which turns Mach-O builds into PE images (EFI firmware made with Xcode).
constexpr std::uint32_t kSignatureMtoc = 0x434F544D;  // "MTOC"

// 18 and from 21 on have no name.
constexpr Named kDebugTypes[] = {
    {0, "UNKNOWN"},        {1, "COFF"},           {2, "CODEVIEW"},     {3, "FPO"},
    {4, "MISC"},           {5, "EXCEPTION"},      {6, "FIXUP"},        {7, "OMAP_TO_SRC"},
    {8, "OMAP_FROM_SRC"},  {9, "BORLAND"},        {10, "RESERVED10"},  {11, "CLSID"},
    {12, "VC_FEATURE"},    {13, "POGO"},          {14, "ILTCG"},       {15, "MPX"},
    {16, "REPRO"},         {17, "EMBEDDED_PORTABLE_PDB"},              {19, "PDBCHECKSUM"},
    {20, "EX_DLLCHARACTERISTICS"},
};

constexpr Named kExDllFlags[] = {
    {0x01, "CET_COMPAT"},
    {0x02, "CET_COMPAT_STRICT_MODE"},
    {0x04, "CET_SET_CONTEXT_IP_VALIDATION_RELAXED_MODE"},
    {0x08, "CET_DYNAMIC_APIS_ALLOW_IN_PROC"},
    {0x40, "FORWARD_CFI_COMPAT"},
    {0x80, "HOTPATCH_COMPATIBLE"},
};

struct DebugDirectory {
  std::uint64_t offset;
  std::uint32_t count;
};

// Where the entries lie and how many there are; empty when the image has no debug directory.
// A size that is not a whole number of entries leaves its remainder unread. Only the first
// entry must be backed by the file here: a directory cut short shows the entries before the cut.
std::optional<DebugDirectory> LocateDebugDirectory(const ImageContext& image) {
  const DirectoryEntry entry = image.directory(Directory::Debug);
  if (entry.virtualAddress == 0 || entry.size == 0) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(entry.size / kEntrySize, kMaxEntries);
  if (count == 0) return std::nullopt;
  return DebugDirectory{image.RequireOffset(entry.virtualAddress, kEntrySize), count};
}

// Up to kMaxHashBytes bytes at offset in lowercase hexadecimal.
std::string HexBytes(const ByteView& view, std::uint64_t offset, std::uint64_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint64_t shown = std::min<std::uint64_t>(length, kMaxHashBytes);
  std::string hex;
  hex.reserve(2 * shown + 3);
  for (std::uint64_t i = 0; i < shown; ++i) {
    const std::uint8_t byte = view.u8(offset + i);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  if (shown < length) hex += "...";
  return hex;
}

// What the block's JSON states at the top level once the entries are written: the program
// database of the first CodeView entry, and whether a REPRO entry makes the file header's
// time stamp a hash.
struct TopLevel {
  bool reproducible = false;
  std::optional<std::string> pdbPath;
  Place pdbPathPlace;
  std::optional<std::string> pdbGuid;
  Place pdbGuidPlace;
  std::optional<Field<std::uint32_t>> pdbAge;
};

void DumpCodeView(const ByteView& view, ReportPrinter& out, std::uint64_t data, std::uint32_t size, TopLevel& top) {
  if (size < 4) return;
  const std::uint32_t signature = view.u32(data);
  if (signature == kSignatureRsds && size >= 24) {
    out.Values({"cv_signature"}, "CvSignature          : %s", Field<const char*>{"RSDS", {data, 4}});
    const std::string guid =
        strf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", view.u32(data + 4), unsigned{view.u16(data + 8)},
             unsigned{view.u16(data + 10)}, unsigned{view.u8(data + 12)}, unsigned{view.u8(data + 13)},
             unsigned{view.u8(data + 14)}, unsigned{view.u8(data + 15)}, unsigned{view.u8(data + 16)},
             unsigned{view.u8(data + 17)}, unsigned{view.u8(data + 18)}, unsigned{view.u8(data + 19)});
    const Place guidPlace{data + 4, 16};
    out.Values({"pdb_guid"}, "PdbGuid              : %s", Field<const char*>{guid.c_str(), guidPlace});
    const Field<std::uint32_t> age = view.at32(data + 20);
    out.Values({"pdb_age"}, "PdbAge               : %u", age);
    const std::string path(view.fixedString(data + 24, size - 24));
    const Place pathPlace{data + 24, path.size()};
    out.Values({"pdb_path"}, "PdbPath              : %s", Field<const char*>{path.c_str(), pathPlace});
    if (!top.pdbPath) {
      top.pdbPath = path;
      top.pdbPathPlace = pathPlace;
      top.pdbGuid = guid;
      top.pdbGuidPlace = guidPlace;
      top.pdbAge = age;
    }
  } else if (signature == kSignatureNb10 && size >= 16) {
    out.Values({"cv_signature"}, "CvSignature          : %s", Field<const char*>{"NB10", {data, 4}});
    out.Values({"pdb_offset"}, "PdbOffset            : 0x%X", view.at32(data + 4));
    out.Values({"pdb_signature"}, "PdbSignature         : 0x%X", view.at32(data + 8));
    out.Values({"pdb_age"}, "PdbAge               : %u", view.at32(data + 12));
    const std::string path(view.fixedString(data + 16, size - 16));
    const Place pathPlace{data + 16, path.size()};
    out.Values({"pdb_path"}, "PdbPath              : %s", Field<const char*>{path.c_str(), pathPlace});
    if (!top.pdbPath) {
      top.pdbPath = path;
      top.pdbPathPlace = pathPlace;
    }
  } else if (signature == kSignatureMtoc && size >= 20) {
    // The Mach-O image's UUID, shown in its byte order as Apple's tools show it, then the path of
    // the image the PE file was made from.
    out.Values({"cv_signature"}, "CvSignature          : %s", Field<const char*>{"MTOC", {data, 4}});
    std::string uuid;
    for (unsigned i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
      uuid += strf("%02X", unsigned{view.u8(data + 4 + i)});
    }
    out.Values({"uuid"}, "Uuid                 : %s", Field<const char*>{uuid.c_str(), {data + 4, 16}});
    const std::string path(view.fixedString(data + 20, size - 20));
    const Place pathPlace{data + 20, path.size()};
    out.Values({"pdb_path"}, "PdbPath              : %s", Field<const char*>{path.c_str(), pathPlace});
    if (!top.pdbPath) {
      top.pdbPath = path;
      top.pdbPathPlace = pathPlace;
    }
  } else {
    out.Values({"cv_signature_value"}, "CvSignature          : 0x%X", view.at32(data));
  }
}

// The data an entry points at, for the types whose data the report decodes. An entry without a
// file pointer (or without data) has nothing to decode; data the pointer places outside the file
// fails the analysis like any read.
void DumpEntryData(const ByteView& view, ReportPrinter& out, std::uint32_t type, std::uint32_t size,
                   std::uint64_t data, TopLevel& top) {
  if (data == 0 || size == 0) return;
  switch (type) {
    case kTypeCodeView:
      DumpCodeView(view, out, data, size, top);
      break;
    case kTypeRepro:
      // A length, then the hash that replaces the time stamps of a reproducible build.
      if (size >= 4) {
        const std::uint32_t length = std::min<std::uint32_t>(view.u32(data), size - 4);
        if (length != 0) {
          const std::string hash = HexBytes(view, data + 4, length);
          // As for the PDB checksum: a long hash is shown, and read, only in part.
          const Place shown{data + 4, std::min<std::uint64_t>(length, kMaxHashBytes)};
          out.Values({"repro_hash"}, "ReproHash            : %s", Field<const char*>{hash.c_str(), shown});
        }
      }
      break;
    case kTypeEmbeddedPdb:
      // "MPDB", the uncompressed size, then the deflated portable PDB.
      if (size >= 8 && view.u32(data) == kSignatureMpdb)
        out.Values({"embedded_pdb_size"}, "EmbeddedPdbSize      : 0x%X", view.at32(data + 4));
      break;
    case kTypePdbChecksum: {
      // The algorithm's name, NUL-terminated, then the checksum of the PDB.
      const std::string algorithm(view.fixedString(data, size));
      out.Values({"pdb_checksum_algorithm"}, "PdbChecksumAlgorithm : %s",
                 Field<const char*>{algorithm.c_str(), {data, algorithm.size()}});
      if (algorithm.size() + 1 < size) {
        const std::uint64_t checksum = data + algorithm.size() + 1;
        const std::uint64_t length = size - algorithm.size() - 1;
        const std::string hex = HexBytes(view, checksum, length);
        // The place is the bytes shown: a long checksum is shown, and read, only in part.
        const Place shown{checksum, std::min<std::uint64_t>(length, kMaxHashBytes)};
        out.Values({"pdb_checksum"}, "PdbChecksum          : %s", Field<const char*>{hex.c_str(), shown});
      }
      break;
    }
    case kTypeExDllCharacteristics:
      if (size >= 4) out.Flags("ex_dll_characteristics", "ExDllCharacteristics : 0x%X", view.at32(data), kExDllFlags);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<std::uint32_t> ReadExDllCharacteristics(const ImageContext& image) {
  const std::optional<DebugDirectory> directory = LocateDebugDirectory(image);
  if (!directory) return std::nullopt;
  const ByteView& view = image.view();
  for (std::uint32_t index = 0; index < directory->count; ++index) {
    const std::uint64_t entry = directory->offset + kEntrySize * index;
    if (view.u32(entry + 12) != kTypeExDllCharacteristics) continue;
    const std::uint32_t size = view.u32(entry + 16);
    const std::uint32_t pointer = view.u32(entry + 24);
    if (pointer == 0 || size < 4) return std::nullopt;
    return view.u32(pointer);
  }
  return std::nullopt;
}

void DumpDebugDirectory(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const std::optional<DebugDirectory> directory = LocateDebugDirectory(image);
  if (!directory) return;
  const ByteView& view = image.view();
  out.Title("[ Debug Directory ]");
  out.Open("debug_directories", Shape::Array);
  out.Role(ReportColor::clGreen);
  TopLevel top;
  for (std::uint32_t index = 0; index < directory->count; ++index) {
    const std::uint64_t entry = directory->offset + kEntrySize * index;
    out.Open(nullptr, Shape::Object, {entry, kEntrySize});
    const Field<std::uint32_t> type = view.at32(entry + 12);
    const char* name = NameOf(kDebugTypes, type.value);
    out.ValuesWithSuffix({"type"}, *name != '\0' ? strf(" (%s)", name) : std::string(), "Type                 : 0x%X",
                         type);
    if (*name != '\0') out.ExtraText("type_name", name);
    out.Values({"characteristics"}, "Characteristics      : 0x%X", view.at32(entry));
    out.Stamp("timestamp", "TimeDateStamp        : 0x%X", view.at32(entry + 4));
    out.Values({"major_version", "minor_version"}, "Version              : %d.%d", view.at16(entry + 8).as<int>(),
               view.at16(entry + 10).as<int>());
    const Field<std::uint32_t> size = view.at32(entry + 16);
    out.Values({"size_of_data"}, "SizeOfData           : 0x%X", size);
    out.Values({"address_of_raw_data"}, "AddressOfRawData     : 0x%X", view.at32(entry + 20));
    const Field<std::uint32_t> pointer = view.at32(entry + 24);
    out.Values({"pointer_to_raw_data"}, "PointerToRawData     : 0x%X", pointer);
    DumpEntryData(view, out, type.value, size.value, pointer.value, top);
    if (type.value == kTypeRepro) top.reproducible = true;
    out.Close();
    out.Text("");
  }
  out.Close();
  if (top.reproducible) {
    out.Text("The file header's TimeDateStamp is a hash (REPRO), not a date");
    out.Text("");
    out.ExtraBool("timestamp_is_hash", true);
  }
  if (top.pdbPath) out.ExtraText("pdb_path", *top.pdbPath, top.pdbPathPlace);
  if (top.pdbGuid) out.ExtraText("pdb_guid", *top.pdbGuid, top.pdbGuidPlace);
  if (top.pdbAge) out.Extra("pdb_age", top.pdbAge->value, top.pdbAge->place);
}

}  // namespace vantrel
