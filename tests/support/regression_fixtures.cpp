// SPDX-License-Identifier: Apache-2.0
#include "regression_fixtures.h"

#include <algorithm>
#include <utility>

#include "resource_tree.h"

namespace vantrel::testing {
namespace {

// Builds PE images whose directories are well formed, unusual or deliberately broken. Some
// functions lay out one directory as an Area at a chosen RVA, and Image turns areas into sections
// with matching directory entries. The resource fixtures either bend single fields of a valid tree
// from LayOutResources or join directories by hand, then wrap the bytes with WithResourceSection.
// Bound imports lie in the headers and take two steps around build(): AddBoundImports reserves the
// room before it, WriteBoundImports fills it after.
constexpr std::uint32_t kSubdirectory = 0x80000000;

// A resource directory's header with its count of id entries, and its entries, written by hand for
// the shapes a linker never makes.
std::vector<std::uint8_t> Directory(std::uint16_t ids, std::vector<std::uint8_t> bytes = {}) {
  std::vector<std::uint8_t> header(16);
  // Offset 14 counts the id entries; the count of named ones at 12 stays 0. The count isn't
  // checked against bytes, so ResourceManyEntries can append its entries later.
  put16(header, 14, ids);
  return Concat(header, bytes);
}

// The target is an offset from the start of the resource section, with kSubdirectory set if it
// leads to a directory instead of a data entry.
std::vector<std::uint8_t> Entry(std::uint32_t name, std::uint32_t target) {
  std::vector<std::uint8_t> entry(8);
  put32(entry, 0, name);
  put32(entry, 4, target);
  return entry;
}

// Unlike an entry's target, the data's position is an RVA of the image.
std::vector<std::uint8_t> DataEntry(std::uint32_t rva, std::uint32_t size) {
  std::vector<std::uint8_t> entry(16);
  put32(entry, 0, rva);
  put32(entry, 4, size);
  return entry;
}

}  // namespace

std::uint64_t ImageBase(Layout layout) { return layout == Layout::Pe32 ? 0x400000 : 0x140000000ull; }
unsigned PointerSize(Layout layout) { return layout == Layout::Pe32 ? 4 : 8; }

PeBuilder Image(Layout layout, std::initializer_list<Area> areas) {
  PeBuilder builder(layout);
  for (const Area& area : areas) {
    builder.section(Section{.name = area.name, .data = area.bytes, .virtualAddress = area.start});
    // The declared size is the area's directorySize, not its byte count: the ARM64 exception area
    // declares 16 bytes but also holds a record at 0x100.
    builder.dataDirectory(area.directory, area.start, area.directorySize);
  }
  return builder;
}

Area DelayImports(Layout layout, bool rvaBased, std::uint32_t start) {
  Area area{".didat", start, kDelayImportDirectory, 0x60};
  const std::uint64_t base = ImageBase(layout);
  const unsigned width = PointerSize(layout);
  // Without rvaBased the fields hold virtual addresses, which must fit the descriptor's 32 bits:
  // PE32's base 0x400000 does, PE32+'s 0x140000000 does not.
  const auto address = [&](std::uint32_t at) -> std::uint64_t { return (rvaBased ? 0 : base) + area.rva(at); };
  const struct {
    std::uint32_t descriptor, name, handle, addressTable, nameTable;
  } dlls[] = {{0x00, 0x100, 0x180, 0xC0, 0x80}, {0x20, 0x110, 0x188, 0xE0, 0xA0}};
  for (const auto& dll : dlls) {
    area.u32(dll.descriptor, rvaBased ? 1 : 0);
    area.u32(dll.descriptor + 4, static_cast<std::uint32_t>(address(dll.name)));
    area.u32(dll.descriptor + 8, static_cast<std::uint32_t>(address(dll.handle)));
    area.u32(dll.descriptor + 12, static_cast<std::uint32_t>(address(dll.addressTable)));
    area.u32(dll.descriptor + 16, static_cast<std::uint32_t>(address(dll.nameTable)));
  }
  area.u32(0x40 + 28, 0);  // the all-zero descriptor that ends the list
  area.text(0x100, "USER32.dll");
  area.text(0x110, "WS2_32.dll");
  area.u16(0x120, 0x1A3);
  area.text(0x122, "MessageBoxA");
  area.u16(0x140, 0x13);
  area.text(0x142, "send");
  area.pointer(layout, 0x80, address(0x120));
  // An import by ordinal, 5, marked by the top bit of a pointer-sized entry; the entries around it
  // point at a hint word followed by the name.
  area.pointer(layout, 0x80 + width, (layout == Layout::Pe32 ? 0x80000000ull : 0x8000000000000000ull) | 5);
  area.pointer(layout, 0xA0, address(0x140));
  // Address table slots hold full virtual addresses in both variants, so they bypass address().
  area.pointer(layout, 0xC0, base + 0x2010);
  area.pointer(layout, 0xC0 + width, base + 0x2020);
  area.pointer(layout, 0xE0, base + 0x2030);
  area.grow(0x190);
  return area;
}

Area Tls(Layout layout, std::uint32_t start) {
  // Four pointers and two 32-bit fields: 4 * 4 + 8 = 24 bytes, or 4 * 8 + 8 = 40.
  Area area{".tls", start, kTlsDirectory, layout == Layout::Pe32 ? 24u : 40u};
  const std::uint64_t base = ImageBase(layout) + start;
  const unsigned width = PointerSize(layout);
  area.pointer(layout, 0, base + 0x100);
  area.pointer(layout, width, base + 0x108);
  area.pointer(layout, 2 * width, base + 0x110);
  // The directory holds virtual addresses, not RVAs; this one leads to the callback array at 0x40.
  area.pointer(layout, 3 * width, base + 0x40);
  area.u32(4 * width, 0x20);
  area.u32(4 * width + 4, 0x00300000);
  area.pointer(layout, 0x40, ImageBase(layout) + 0x2000);
  area.pointer(layout, 0x40 + width, ImageBase(layout) + 0x2010);
  area.grow(0x120);
  return area;
}

Area DotNet(std::uint32_t flags, std::uint32_t start) {
  Area area{".text", start, kComDescriptorDirectory, 0x48};
  area.u32(0, 0x48);
  area.u16(4, 2);
  area.u16(6, 5);
  area.u32(8, area.rva(0x100));
  area.u32(12, 0x80);
  area.u32(16, flags);
  area.u32(20, 0x06000001);
  area.u32(24, area.rva(0x300));
  area.u32(28, 0x20);
  area.u32(32, area.rva(0x400));
  area.u32(36, 0x80);
  area.u32(0x100, 0x424A5342);
  area.u16(0x104, 1);
  area.u16(0x106, 1);
  // The version's ten characters are padded to a multiple of four, so the next field starts at
  // 0x110 + 12 = 0x11C.
  area.u32(0x10C, 12);
  area.text(0x110, "v4.0.30319");
  area.u16(0x11C, 0);
  area.u16(0x11E, 2);
  area.u32(0x120, 0x6C);
  area.u32(0x124, 0x100);
  area.text(0x128, "#~");
  // Stream offsets count from the metadata root at 0x100, and this stream starts where the first
  // ends: 0x6C + 0x100 = 0x16C.
  area.u32(0x12C, 0x16C);
  area.u32(0x130, 0x40);
  area.text(0x134, "#Strings");
  area.grow(0x480);
  return area;
}

Area Relocations(std::uint32_t start) {
  Area area{".reloc", start, kBaseRelocDirectory, 0x1C};
  area.u32(0, 0x1000);
  // A block's size includes its 8-byte header: 8 + 4 * 2 = 0x10 here and 8 + 2 * 2 = 0xC below,
  // together the directory's 0x1C. An entry has its type in the top four bits and the page offset
  // in the rest, so 0x3004 is type 3 at 0x1004.
  area.u32(4, 0x10);
  area.u16(8, 0x3004);
  area.u16(10, 0x3008);
  area.u16(12, 0xA010);
  area.u16(14, 0x0000);
  area.u32(16, 0x2000);
  area.u32(20, 0xC);
  area.u16(24, 0x5123);
  area.u16(26, 0xB456);
  return area;
}

Area Exceptions(std::uint16_t machine, std::uint32_t start) {
  Area area{".pdata", start, kExceptionDirectory};
  if (machine == 0xAA64) {
    area.directorySize = 16;
    area.u32(0, 0x2000);
    area.u32(4, 4 << 2 | 1);  // packed: 4 instructions
    area.u32(8, 0x2010);
    area.u32(12, area.rva(0x100));  // .xdata: 0x20 instructions
    area.u32(0x100, 0x20);
    return area;
  }
  area.directorySize = 36;
  // Begin, end and unwind RVA, 12 bytes a record and 36 in all, sorted by begin. Machines other
  // than 0xAA64 get this form, 0x014C included.
  const std::uint32_t ranges[][3] = {{0x2000, 0x2010, 0x3000}, {0x2010, 0x2050, 0x3010}, {0x2050, 0x2100, 0x3020}};
  for (std::uint32_t i = 0; i < 3; ++i)
    for (std::uint32_t k = 0; k < 3; ++k) area.u32(12 * i + 4 * k, ranges[i][k]);
  return area;
}

void AddBoundImports(PeBuilder& builder) {
  // Moves the first section's raw data to 0x400, which leaves room for the table in the headers.
  // kBoundAt serves as RVA here and as file offset in WriteBoundImports, since headers are mapped
  // unshifted.
  builder.optionalHeader().sizeOfHeaders = 0x400;
  builder.dataDirectory(kBoundImportDirectory, kBoundAt, 0x4C);
}
// Records take 8 bytes and their name offsets count from kBoundAt. The record at +8 is a forwarder
// reference of the first one when firstForwarders is 1; a larger count claims the following
// records too.
void WriteBoundImports(PeImage& image, std::uint16_t firstForwarders) {
  image.put32(kBoundAt, 0x4A5BC60C);
  image.put16(kBoundAt + 4, 0x20);
  image.put16(kBoundAt + 6, firstForwarders);
  image.put32(kBoundAt + 8, 0x4A5BB024);
  image.put16(kBoundAt + 12, 0x30);
  image.put32(kBoundAt + 16, 0x4CE7BA3E);
  image.put16(kBoundAt + 20, 0x40);
  for (const auto& [at, name] : {std::pair{0x20u, "KERNEL32.dll"}, {0x30u, "NTDLL.DLL"}, {0x40u, "USER32.dll"}})
    for (std::size_t i = 0; name[i] != '\0'; ++i) image.bytes[kBoundAt + at + i] = static_cast<std::uint8_t>(name[i]);
}

PeImage AllLoadBlocks(Layout layout) {
  // Only selects the form of the exception records; the builder keeps its default machine.
  const std::uint16_t machine = layout == Layout::Pe32 ? 0x014C : 0x8664;
  PeBuilder builder = Image(layout, {DelayImports(layout, layout == Layout::Pe32Plus, 0x1000), Tls(layout, 0x2000),
                                     DotNet(0x9, 0x3000), Relocations(0x4000), Exceptions(machine, 0x5000)});
  AddBoundImports(builder);
  PeImage image = builder.build();
  WriteBoundImports(image);
  return image;
}

PeImage TlsWithoutTerminator(Layout layout, std::uint32_t callbacks) {
  Area area = Tls(layout);
  const unsigned width = PointerSize(layout);
  // Drops the callbacks and what ended them. The new pointers are the last bytes of the section's
  // data, and a count that fills the file alignment leaves no padding behind them: 112 in PE32, as
  // 0x40 + 4 * 112 = 0x200.
  area.bytes.resize(0x40);
  for (std::uint32_t i = 0; i < callbacks; ++i) area.pointer(layout, 0x40 + width * i, ImageBase(layout) + 0x2000 + i);
  return Image(layout, {area}).build();
}

PeImage RelocationBlockOfSizeZero() {
  Area area = Relocations();
  // The second block's size field, at 16 + 4. A reader that advances by it would stay in place,
  // and the larger directory keeps bytes left to read.
  area.u32(20, 0);
  area.directorySize = 0x40;
  area.grow(0x40);
  return Image(Layout::Pe32, {area}).build();
}

PeImage ClrHeaderOutsideTheFile() {
  PeImage image = Image(Layout::Pe32, {DotNet()}).build();
  // Directory entries take 8 bytes, RVA first; the declared size stays as it was.
  image.put32(image.dataDirectoryOffset + 8 * kComDescriptorDirectory, 0x9000);
  return image;
}

PeImage WithResources(const std::vector<Resource>& resources, ResourceLayout* layout) {
  PeBuilder builder;
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(16, 0xC3));
  const ResourceLayout made = AddResources(builder, resources, kRsrcRva);
  if (layout != nullptr) *layout = made;
  return builder.build();
}

PeImage WithResourceSection(std::vector<std::uint8_t> section) {
  PeBuilder builder;
  // Taken before the move below empties section.
  const auto size = static_cast<std::uint32_t>(section.size());
  builder.section(Section{.name = ".rsrc", .data = std::move(section), .virtualAddress = kRsrcRva});
  builder.dataDirectory(2, kRsrcRva, size);
  return builder.build();
}

VersionInfo SomeVersionInfo() {
  VersionInfo info;
  info.fileFlags = 0x3;
  info.tables = {
      {u"040904B0",
       {{u"CompanyName", u"Vantrel Fixtures"},
        {u"FileDescription", u"Caf\u00E9 \xD83D\xDE00"},
        {u"ProductName", u"Fixture"}}},
      {u"040704E4", {{u"CompanyName", u"Andere"}, {u"Comments", u"two\r\nlines"}}},
  };
  // These match the table keys: 040904B0 is language 0x409 with code page 0x4B0 = 1200, and
  // 040704E4 is 0x407 with 0x4E4 = 1252.
  info.translations = {{0x409, 1200}, {0x407, 1252}};
  return info;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives the haystack's size if the needle is absent. Callers subtract from the result and write
// there unchecked, so their needle must be present.
std::size_t Find(const std::vector<std::uint8_t>& haystack, const std::vector<std::uint8_t>& needle) {
  return static_cast<std::size_t>(std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) -
                                  haystack.begin());
}

PeImage ResourceSelfLoop() {
  ResourceLayout layout = LayOutResources({{.type = kRtIcon, .name = 1, .data = {1}}}, kRsrcRva);
  // The root's first entry follows its 16-byte header, with the target 4 bytes in; offset 0 is the
  // root itself.
  put32(layout.bytes, 16 + 4, kSubdirectory | 0);
  return WithResourceSection(layout.bytes);
}

// The loop spans two directories, ICON to ICON/1 and back, so comparing a target with its own
// directory alone doesn't find it.
PeImage ResourceAncestorLoop() {
  ResourceLayout layout = LayOutResources(
      {{.type = kRtIcon, .name = 1, .data = {1}}, {.type = kRtRcData, .name = 1, .data = {2}}}, kRsrcRva);
  // directories: root, ICON, RCDATA, ICON/1, RCDATA/1
  put32(layout.bytes, layout.directories[3] + 16 + 4, kSubdirectory | layout.directories[1]);
  return WithResourceSection(layout.bytes);
}

PeImage ResourceTooDeep() {
  std::vector<std::uint8_t> section;
  for (std::uint32_t level = 0; level < 10; ++level)
    section = Concat(section, Directory(1, Entry(level + 1, kSubdirectory | 24 * (level + 1))));
  // Ten directories of 16 + 8 = 24 bytes lead here, the eleventh, at 240; its data entry follows
  // at 24 * 11 = 264.
  section = Concat(section, Directory(1, Entry(1, 24 * 11)));
  return WithResourceSection(Concat(section, DataEntry(kRsrcRva, 4)));
}

PeImage ResourceManyEntries() {
  std::vector<std::uint8_t> section = Directory(0xFFFF);
  const std::uint32_t dataEntry = 16 + 8 * 0xFFFF;
  // Reserved once, the buffer is moved through each Concat below and back, so 65535 appends need
  // no reallocation.
  section.reserve(dataEntry + 16);
  for (std::uint32_t i = 0; i < 0xFFFF; ++i) section = Concat(std::move(section), Entry(i, dataEntry));
  return WithResourceSection(Concat(section, DataEntry(kRsrcRva, 16)));
}

// All root entries share one child directory, so a small file has entries * entries leaves: 1000
// gives a million from 16048 bytes.
PeImage ResourceFanOut(std::uint16_t entries) {
  const std::uint32_t shared = 16 + 8u * entries;
  const std::uint32_t dataEntry = shared + 16 + 8u * entries;
  std::vector<std::uint8_t> root = Directory(entries);
  std::vector<std::uint8_t> child = Directory(entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    root = Concat(std::move(root), Entry(i, kSubdirectory | shared));
    child = Concat(std::move(child), Entry(i, dataEntry));
  }
  return WithResourceSection(Concat(Concat(root, child), DataEntry(kRsrcRva, 16)));
}

PeImage VersionInfoOverrun() {
  std::vector<std::uint8_t> info = BuildVersionInfo(SomeVersionInfo());
  // Three 16-bit fields precede a block's key, so 6 bytes back lies its length.
  const std::size_t description = Find(info, Utf16Bytes(u"FileDescription")) - 6;
  put16(info, description, 0xFFFF);
  // The outer length also claims 0x40 bytes more than the resource holds.
  put16(info, 0, static_cast<std::uint16_t>(info.size() + 0x40));
  return WithResources({{.type = kRtVersion, .name = 1, .data = info}});
}

PeImage VersionInfoZeroLength() {
  std::vector<std::uint8_t> info = BuildVersionInfo(SomeVersionInfo());
  // With length 0, a reader that steps by block length would not advance.
  put16(info, Find(info, Utf16Bytes(u"FileDescription")) - 6, 0);
  return WithResources({{.type = kRtVersion, .name = 1, .data = info}});
}

PeImage ResourceDataOutsideFile() {
  ResourceLayout layout = LayOutResources({{.type = kRtVersion, .name = 1, .data = {1, 2, 3, 4}}}, kRsrcRva);
  // Only the data's RVA changes; the tree and the size of 4 stay valid.
  put32(layout.bytes, layout.dataEntries[0], 0x70000);
  return WithResourceSection(layout.bytes);
}

PeImage ResourceNamePastFile() {
  ResourceLayout layout = LayOutResources({{.type = u"LONG", .name = 1, .data = {1}}}, kRsrcRva);
  // The name's length, in UTF-16 units, is the word before its characters; 0xFFFF units claim
  // 131070 bytes.
  const std::size_t name = Find(layout.bytes, Utf16Bytes(u"LONG")) - 2;
  put16(layout.bytes, name, 0xFFFF);
  return WithResourceSection(layout.bytes);
}

}  // namespace vantrel::testing
